// The whole app shell against the fake service over real HTTP on loopback:
// signing in and registering through the screens' widgets, what reaches the
// service, the error box, the home screen that follows, the menu-bar panel,
// and the automatic sign-in when the window is shown again.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/TestSettings.hpp"
#include "FakeService.hpp"
#include "UiTestSupport.hpp"
#include "i18n/LanguageManager.hpp"
#include "model/ApiTransport.hpp"
#include "model/ServiceUrls.hpp"
#include "model/engine/EngineLocator.hpp"
#include "platform/InMemorySecretStore.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/Buttons.hpp"
#include "ui/MainWindow.hpp"
#include "ui/MenuBarExtra.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/QuillvaneMacApp.hpp"
#include "ui/RootView.hpp"

namespace quillvane::app {
namespace {

using quillvane::testing::FakeService;
using quillvane::testing::FakeUser;
using test::child;

// Upper bound, in milliseconds, for each wait on the event loop, since the fake service answers
// over loopback HTTP and its replies arrive asynchronously.
constexpr int kWait = 10000;

// Each test gets a fresh fake service, temporary directory, fake engine, fake root commands and a
// started app shell, so no session or request carries over between tests.
class AccountScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // English is set first because the tests compare shown texts such as "Disconnect" and
    // "Disconnected" against the English strings.
    LanguageManager::shared().setLanguage(AppLanguage::en);
    // Clearing first means no setting left by an earlier test reaches this app; the first test
    // relies on this when it expects no automatic sign-in.
    test::clearSettings();
    m_service.addUser(FakeUser{"ann@example.test", "secret pw", "Ann"});
    // The base URL is stored and then reloaded before the view model exists, so every request the
    // app makes goes to this test's fake service.
    test::storeSetting(QLatin1String(ServiceUrls::kBaseUrlKey), QString::fromStdString(m_service.baseUrl()));
    ServiceUrls::reload();
    // The engine's files go under the temporary directory, and a new in-memory secret store starts
    // empty, so the app has no stored session at start.
    auto vm = std::make_unique<AppViewModel>(AppViewModelSeams{
        .engine = m_engine->seams(test::engineFilesIn(m_dir), m_root),
        .secretStore = std::make_shared<platform::InMemorySecretStore>(),
    });
    // Only the shell's construction is captured; the no-tray notice is written there, and the last
    // test checks that exact text.
    test::StderrCapture capture;
    m_app = std::make_unique<QuillvaneMacApp>(std::move(vm), /*trayAvailable=*/false);
    m_stderr = capture.text();
    m_app->start();
    // An assertion in SetUp ends the test before its body runs if the window never appears.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_app->mainWindow()));
  }

  void TearDown() override {
    // The app is destroyed before the shared connection cache is cleared, so no pooled connection
    // to this service is reused in the next test.
    m_app.reset();
    ApiTransport::networkAccessManager().clearConnectionCache();
  }

  // The current screen changes after each navigation, so call this again after every switch
  // instead of keeping the widget.
  QWidget& screen() { return *m_app->mainWindow().rootView()->currentScreen(); }

  // The JSON body of the last request to `path`.
  QJsonObject lastBody(const std::string& path) const {
    QJsonObject body;
    for (const auto& request : m_service.requests()) {
      // A later matching request overwrites an earlier one, so the last request wins; the result
      // is an empty object if none matched or the body is not a JSON object.
      if (request.path == path) body = QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
    }
    return body;
  }

  bool waitForScreen(Screen wanted) {
    // Polls the root view until it shows `wanted`, and returns false once kWait has passed.
    return QTest::qWaitFor([&] { return m_app->mainWindow().rootView()->shownScreen() == wanted; }, kWait);
  }

  FakeService m_service;
  QTemporaryDir m_dir;
  // Shared pointers let the test inspect the fake engine and root commands after the view model
  // has taken its own references through the seams.
  std::shared_ptr<test::FakeEngine> m_engine = std::make_shared<test::FakeEngine>();
  std::shared_ptr<test::FakeRootCommands> m_root = std::make_shared<test::FakeRootCommands>();
  std::unique_ptr<QuillvaneMacApp> m_app;
  std::string m_stderr;
};

TEST_F(AccountScreensTest, SignInThroughTheLoginScreen) {
  EXPECT_EQ(m_service.requests().size(), 0u) << "nothing stored, so no automatic sign-in";
  // The email has leading spaces and a trailing no-break space; the request body must carry it
  // trimmed.
  test::insertText(child<QLineEdit>(screen(), "emailField"), QStringLiteral("  ann@example.test\u00A0"));
  test::insertText(child<PasswordField>(screen(), "passwordField")->edit(), QStringLiteral("secret pw"));
  QTest::mouseClick(child<FilledButton>(screen(), "submitButton"), Qt::LeftButton);
  ASSERT_TRUE(waitForScreen(Screen::home));
  const QJsonObject body = lastBody("/api/auth/login");
  EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("ann@example.test"));
  EXPECT_EQ(body.value(QStringLiteral("password")).toString(), QStringLiteral("secret pw"));

  // The menu-bar panel now offers the connection.
  MenuBarView* panel = m_app->menuBar().panel().view();
  test::settle();
  EXPECT_TRUE(test::shownIn(child<FilledButton>(*panel, "connectButton"), *panel));
}

TEST_F(AccountScreensTest, RejectedSignInShowsTheServicesTextUntilTyping) {
  test::typeText(child<QLineEdit>(screen(), "emailField"), QStringLiteral("ann@example.test"));
  QLineEdit* password = child<PasswordField>(screen(), "passwordField")->edit();
  test::typeText(password, QStringLiteral("wrong"));
  // Return in the password field submits, in place of a click.
  QTest::keyClick(password, Qt::Key_Return);
  auto* errorBox = child<ErrorBox>(screen(), "errorBox");
  ASSERT_TRUE(QTest::qWaitFor([&] { return test::shownIn(errorBox, screen()); }, kWait));
  // The box shows the service's own message, not text supplied by the app.
  EXPECT_EQ(errorBox->text(), QStringLiteral("Invalid email or password"));
  EXPECT_EQ(m_app->mainWindow().rootView()->shownScreen(), Screen::login);
  // One more typed character hides the box at once, which is why the check that follows does not
  // wait.
  test::typeText(password, QStringLiteral("!"));
  EXPECT_FALSE(test::shownIn(errorBox, screen()));
}

TEST_F(AccountScreensTest, RegisterThroughTheRegistrationScreen) {
  QTest::mouseClick(child<TextButton>(screen(), "registerLink"), Qt::LeftButton);
  ASSERT_TRUE(waitForScreen(Screen::register_));
  // Email and nickname both arrive padded with spaces; below, only the email is expected to be
  // trimmed, and the nickname is sent as typed.
  test::insertText(child<QLineEdit>(screen(), "emailField"), QStringLiteral(" neo@example.test "));
  test::insertText(child<QLineEdit>(screen(), "nicknameField"), QStringLiteral(" Neo "));
  test::typeText(child<PasswordField>(screen(), "passwordField")->edit(), QStringLiteral("12345678"));
  test::typeText(child<PasswordField>(screen(), "confirmField")->edit(), QStringLiteral("12345678"));
  QTest::mouseClick(child<FilledButton>(screen(), "submitButton"), Qt::LeftButton);
  ASSERT_TRUE(waitForScreen(Screen::home));
  const QJsonObject body = lastBody("/api/auth/register");
  EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("neo@example.test"));
  EXPECT_EQ(body.value(QStringLiteral("password")).toString(), QStringLiteral("12345678"));
  EXPECT_EQ(body.value(QStringLiteral("nickname")).toString(), QStringLiteral(" Neo "));
}

TEST_F(AccountScreensTest, ReopeningTheWindowSignsInAgainFromTheStoredSession) {
  m_app->vm().login(QStringLiteral("ann@example.test"), QStringLiteral("secret pw"));
  ASSERT_TRUE(waitForScreen(Screen::home));
  // Waiting for both loads to finish keeps any late request from the first sign-in from landing
  // after clearRequests and satisfying the check below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_app->vm().authLoading() && !m_app->vm().nodesLoading(); }, kWait));
  m_app->mainWindow().close();
  m_service.clearRequests();
  // The panel's signal is emitted directly, as its open-window control would emit it.
  emit m_app->menuBar().panel().view()->openMainWindowRequested();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_app->mainWindow()));
  // A request for the current user shows the app signing in again from the stored session, with no
  // typing.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const auto& request : m_service.requests()) {
          if (request.path == "/api/user/me") return true;
        }
        return false;
      },
      kWait));
  EXPECT_EQ(m_app->mainWindow().rootView()->shownScreen(), Screen::home);
}

// The session ends under a live tunnel (its refresh fails): the window shows
// the login screen, and the menu-bar panel still stops the tunnel.
TEST_F(AccountScreensTest, PanelStopsATunnelLeftUpBehindTheLoginScreen) {
  AppViewModel& vm = m_app->vm();
  vm.login(QStringLiteral("ann@example.test"), QStringLiteral("secret pw"));
  ASSERT_TRUE(waitForScreen(Screen::home));
  // Also waits for the pre-shared key to be filled in before the tunnel is started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !vm.authLoading() && !vm.nodesLoading() && !vm.psk().isEmpty(); }, kWait));
  // Points the binary-path setting at a file that exists, the test executable itself.
  test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QCoreApplication::applicationFilePath());
  vm.vpnConnect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isConnected(); }, kWait));

  // With the access token expired and the refresh token revoked, the refresh made by loadNodes
  // fails, and that failure ends the session.
  m_service.expireAccessTokens();
  m_service.revokeRefreshTokens();
  vm.loadNodes();
  ASSERT_TRUE(waitForScreen(Screen::login));
  ASSERT_TRUE(vm.isConnected()) << "the session's end leaves the tunnel up";

  MenuBarView* panel = m_app->menuBar().panel().view();
  test::settle();
  auto* button = child<FilledButton>(*panel, "connectButton");
  ASSERT_TRUE(test::shownIn(button, *panel));
  EXPECT_EQ(button->text(), QStringLiteral("Disconnect"));
  QTest::mouseClick(button, Qt::LeftButton);
  // The flag drops as soon as the click is handled, while the status text changes later, hence the
  // wait that follows.
  EXPECT_FALSE(vm.isConnected());
  ASSERT_TRUE(QTest::qWaitFor([&] { return vm.vpnStatus() == QStringLiteral("Disconnected"); }, kWait));
  EXPECT_FALSE(m_engine->running(test::FakeEngine::kFirstPid)) << "it got SIGTERM";
  // Three commands recorded by the fake root commands mean the tunnel's routes were removed.
  EXPECT_EQ(m_root->commands().size(), 3) << "its routes were deleted";
  test::settle();
  EXPECT_FALSE(test::shownIn(button, *panel)) << "no Connect off the home screen";
}

TEST_F(AccountScreensTest, WithoutATrayTheAppSaysSoOnceAndClosingQuits) {
  EXPECT_EQ(m_stderr, std::string(QuillvaneMacApp::kNoTrayNotice) + "\n");
  // Without a tray nothing keeps the app alive, so closing the last window quits it.
  EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
}

}  // namespace
}  // namespace quillvane::app
