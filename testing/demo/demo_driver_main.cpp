// quillvane-demo-driver: the app, run by the demo. It points the app's
// settings at the demo's service and engine and starts the app as its main
// does (the entry object with the window and the menu-bar panel; with
// --headless the view model alone), then takes the demo's steps: with a
// window on the app's own screens (typing, pressing buttons), else through
// the view model's operations as the screens call them. Every change of the
// view model's state is printed. Exit status 0 when every step reached its
// outcome.
#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

#include "DemoRun.hpp"
#include "StateReport.hpp"
#include "model/AppInfo.hpp"
#include "model/AppViewModel.hpp"
#include "model/ServiceUrls.hpp"
#include "model/engine/EngineLocator.hpp"
#include "ui/MainWindow.hpp"
#include "ui/MenuBarExtra.hpp"
#include "ui/QuillvaneMacApp.hpp"
#include "ui/window_chrome.hpp"

namespace {

using namespace quillvane;

struct DriverOptions {
  bool headless = false;
  QString apiBaseUrl;
  QString engine;
  QString screenshotDir;
  int limitSeconds = 170;
  demo::DemoOptions run;
};

DriverOptions parse(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Runs the app through the demo's steps."));
  parser.addHelpOption();
  const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("No window: the view model alone."));
  const QCommandLineOption api(QStringLiteral("api-base-url"), QStringLiteral("The service (apiBaseURL)."),
                               QStringLiteral("url"));
  const QCommandLineOption engine(QStringLiteral("engine"), QStringLiteral("The engine (quillvaneBinaryPath)."),
                                  QStringLiteral("path"));
  const QCommandLineOption email(QStringLiteral("email"), QStringLiteral("Account to sign in with."),
                                 QStringLiteral("address"));
  const QCommandLineOption password(QStringLiteral("password"), QStringLiteral("Its password."),
                                    QStringLiteral("text"));
  const QCommandLineOption shots(QStringLiteral("screenshots"), QStringLiteral("Save pictures of the window here."),
                                 QStringLiteral("dir"));
  const QCommandLineOption pause(QStringLiteral("pause"),
                                 QStringLiteral("With a window: milliseconds each outcome stays on show."),
                                 QStringLiteral("ms"), QStringLiteral("600"));
  const QCommandLineOption limit(QStringLiteral("time-limit"), QStringLiteral("Seconds for the whole run."),
                                 QStringLiteral("seconds"), QStringLiteral("170"));
  parser.addOptions({headless, api, engine, email, password, shots, pause, limit});
  parser.addPositionalArgument(QStringLiteral("-- command"),
                               QStringLiteral("Run while connected (the traffic check)."));
  parser.process(arguments);

  DriverOptions options;
  options.headless = parser.isSet(headless);
  options.apiBaseUrl = parser.value(api);
  options.engine = parser.value(engine);
  options.screenshotDir = parser.value(shots);
  options.limitSeconds = parser.value(limit).toInt();
  options.run.email = parser.value(email);
  options.run.password = parser.value(password);
  options.run.trafficCommand = parser.positionalArguments();
  options.run.pauseMs = parser.value(pause).toInt();
  return options;
}

// What a user would set by hand: the service and the engine to use, safe mode.
void pointSettings(const DriverOptions& options) {
  QSettings settings;
  if (!options.apiBaseUrl.isEmpty()) settings.setValue(QLatin1String(app::ServiceUrls::kBaseUrlKey), options.apiBaseUrl);
  if (!options.engine.isEmpty()) settings.setValue(QLatin1String(app::kBinaryPathSettingsKey), options.engine);
  settings.setValue(QStringLiteral("routingMode"), QStringLiteral("safe"));
  settings.sync();
}

// Types the account into the login screen's fields and presses its button,
// as a user would; false when that screen or one of them is not there.
bool typeSignIn(QWidget& window, const QString& email, const QString& password) {
  auto* login = window.findChild<QWidget*>(QStringLiteral("LoginView"));
  if (login == nullptr) return false;
  auto* emailField = login->findChild<QLineEdit*>(QStringLiteral("emailField"));
  auto* passwordBox = login->findChild<QWidget*>(QStringLiteral("passwordField"));
  auto* passwordField = passwordBox != nullptr ? passwordBox->findChild<QLineEdit*>() : nullptr;
  auto* submit = login->findChild<QAbstractButton*>(QStringLiteral("submitButton"));
  if (emailField == nullptr || passwordField == nullptr || submit == nullptr) return false;
  QTest::keyClicks(emailField, email);
  QTest::keyClicks(passwordField, password);
  if (!submit->isEnabled()) return false;
  QTest::mouseClick(submit, Qt::LeftButton);
  return true;
}

// Presses the first enabled button of that object name on the main window's
// screen, else in the menu-bar panel, as a user's click would; where it was
// pressed, or nothing when there is no such button.
std::optional<QString> pressButton(app::QuillvaneMacApp& entry, const QString& objectName) {
  const std::pair<QWidget*, QString> places[] = {
      {&entry.mainWindow(), QStringLiteral("the main window")},
      {&entry.menuBar().panel(), QStringLiteral("the menu-bar panel")},
  };
  for (const auto& [place, name] : places) {
    for (auto* button : place->findChildren<QAbstractButton*>(objectName)) {
      if (!button->isEnabled()) continue;
      button->click();
      return name;
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  // The view model needs no display; the window needs one.
  bool headless = false;
  for (int i = 1; i < argc; ++i) headless = headless || QByteArray(argv[i]) == "--headless";
  std::unique_ptr<QCoreApplication> qt = headless ? std::make_unique<QCoreApplication>(argc, argv)
                                                  : std::make_unique<QApplication>(argc, argv);
  app::applyAppIdentity();  // as the app's main does
  const DriverOptions options = parse(QCoreApplication::arguments());
  pointSettings(options);

  // As the app's main does: the entry object owns the view model.
  std::unique_ptr<app::AppViewModel> headlessModel;
  std::unique_ptr<app::QuillvaneMacApp> shell;
  if (headless) {
    headlessModel = std::make_unique<app::AppViewModel>();
  } else {
    app::preparePlatformLook();
    shell = std::make_unique<app::QuillvaneMacApp>(std::make_unique<app::AppViewModel>(),
                                                   QSystemTrayIcon::isSystemTrayAvailable());
  }
  app::AppViewModel& model = shell ? shell->vm() : *headlessModel;
  demo::DemoOptions run = options.run;
  if (shell) {
    run.signInOnScreen = [window = &shell->mainWindow()](const QString& email, const QString& password) {
      return typeSignIn(*window, email, password);
    };
    run.pressButton = [entry = shell.get()](const QString& objectName) { return pressButton(*entry, objectName); };
    if (!options.screenshotDir.isEmpty()) {
      QDir().mkpath(options.screenshotDir);
      // The main window, and the menu-bar panel as it would drop down.
      run.screenshot = [entry = shell.get(), dir = options.screenshotDir](const QString& name) {
        const QString base = dir + QLatin1Char('/') + name;
        for (const auto& [file, widget] :
             {std::pair<QString, QWidget*>{base + QStringLiteral(".png"), &entry->mainWindow()},
              {base + QStringLiteral("-menu-bar.png"), &entry->menuBar().panel()}}) {
          if (!widget->isVisible()) widget->adjustSize();  // a hidden panel has had no layout yet
          if (!widget->grab().save(file)) std::fprintf(stderr, "could not save %s\n", qPrintable(file));
        }
      };
    } else {
      run.screenshot = [](const QString&) {};
    }
  }

  demo::StateReport report(model, stdout);
  demo::DemoRun demoRun(model, report, run);
  QObject::connect(&demoRun, &demo::DemoRun::finished, qt.get(), [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); });
  QTimer::singleShot(options.limitSeconds * 1000, qt.get(), [&report] {
    report.note(QStringLiteral("FAILED: the demo's time limit ran out"));
    QCoreApplication::exit(1);
  });

  if (shell) {
    shell->start();  // shows the window, which tries the stored session
  } else {
    model.tryAutoLogin();
  }
  // The first step once the start-up has run.
  QTimer::singleShot(shell ? 1000 : 0, &demoRun, &demo::DemoRun::start);
  const int status = QCoreApplication::exec();
  shell.reset();
  return status;
}
