// The app's look as a whole, on the entry object as the app's main builds
// it: Chinese set in the one family of its script in the window, the panel,
// the language menu and tooltips; dark pop-ups and tooltips; login and
// registration columns that stay put when they scroll; a window that cannot
// be maximised. Pictures go to QV_SCREENSHOT_DIR when it is set.
#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>
#include <QToolTip>

#include <gtest/gtest.h>

#include <set>

#include "../support/TestSettings.hpp"
#include "UiTestSupport.hpp"
#include "i18n/LanguageManager.hpp"
#include "ui/LanguagePickerView.hpp"
#include "ui/LoginView.hpp"
#include "ui/MainWindow.hpp"
#include "ui/MenuBarExtra.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/QuillvaneMacApp.hpp"
#include "ui/RegisterView.hpp"
#include "ui/RootView.hpp"
#include "ui/Theme.hpp"
#include "ui/window_chrome.hpp"

namespace quillvane::app {
namespace {

using test::settle;

// The faces (family and weight) that the glyphs of `text` come from when it
// is laid out in `font`, as drawing would lay it out.
std::set<std::pair<QString, int>> glyphFaces(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  std::set<std::pair<QString, int>> faces;
  for (const QGlyphRun& run : layout.glyphRuns()) faces.insert({run.rawFont().familyName(), run.rawFont().weight()});
  return faces;
}

std::string describe(const std::set<std::pair<QString, int>>& faces) {
  std::string out;
  for (const auto& [family, weight] : faces) out += family.toStdString() + " " + std::to_string(weight) + "; ";
  return out;
}

// The mean lightness (0-255) of a picture.
int meanLightness(const QImage& image) {
  qint64 sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).lightness();
  }
  return static_cast<int>(sum / std::max<qint64>(1, qint64(image.width()) * image.height()));
}

QWidget* shownToolTip() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible()) return widget;
  }
  return nullptr;
}

void saveShot(QWidget& widget, const QString& name) {
  if (const QString dir = test::screenshotDir(); !dir.isEmpty()) {
    EXPECT_TRUE(widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
}

class AppLookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::clearSettings();
    preparePlatformLook();  // as the app's main does
    LanguageManager::shared().setLanguage(AppLanguage::en);
    settle();
  }
  void TearDown() override {
    QToolTip::hideText();
    LanguageManager::shared().setLanguage(AppLanguage::en);
    settle();
  }

  static std::unique_ptr<QuillvaneMacApp> startApp() {
    auto app = std::make_unique<QuillvaneMacApp>(test::makeViewModel(), /*trayAvailable=*/false);
    app->start();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
    settle();
    return app;
  }
};

TEST_F(AppLookTest, ChineseIsSetInTheOneFamilyOfItsScript) {
  const std::pair<AppLanguage, const char*> cases[] = {{AppLanguage::zhCN, " SC"}, {AppLanguage::zhTW, " TC"}};
  for (const auto& [language, script] : cases) {
    auto app = startApp();  // built in English, then switched, as a user would
    LanguageManager::shared().setLanguage(language);
    settle();
    AppViewModelTestPeer::setVpnStatus(app->vm(), LanguageManager::shared().t(QStringLiteral("vpn_disconnected")));
    settle();
    const std::string raw = rawValue(language).toStdString();

    QWidget& window = app->mainWindow();
    std::vector<std::pair<const char*, std::pair<QString, QFont>>> samples;
    for (const char* name : {"headingLabel", "sloganLabel"}) {
      const QLabel* label = test::child<QLabel>(window, name);
      if (label != nullptr) samples.push_back({name, {label->text(), label->font()}});
    }
    const QLabel* status = test::child<QLabel>(*app->menuBar().panel().view(), "statusLabel");
    if (status != nullptr) samples.push_back({"panel status", {status->text(), status->font()}});
    auto* picker = window.findChild<LanguagePickerView*>();
    ASSERT_NE(picker, nullptr);
    const QString ownName = language == AppLanguage::zhCN ? QString::fromUtf8("简体中文") : QString::fromUtf8("繁體中文");
    for (const QLabel* label : picker->menu()->findChildren<QLabel*>()) {
      if (label->text().endsWith(ownName)) samples.push_back({"language menu row", {ownName, label->font()}});
    }
    const QString logout = LanguageManager::shared().t(QStringLiteral("logout"));
    samples.push_back({"language menu", {logout, picker->menu()->font()}});
    samples.push_back({"tooltip", {logout, QToolTip::font()}});
    ASSERT_EQ(samples.size(), 6u) << raw;

    for (const auto& [where, sample] : samples) {
      const auto faces = glyphFaces(sample.first, sample.second);
      ASSERT_EQ(faces.size(), 1u) << raw << " " << where << " \"" << sample.first.toStdString()
                                  << "\" mixes faces: " << describe(faces);
      EXPECT_TRUE(faces.begin()->first.endsWith(QLatin1String(script)))
          << raw << " " << where << " is set in " << describe(faces) << ", not in a" << script << " family";
    }
    saveShot(window, QStringLiteral("login-%1").arg(rawValue(language)));
  }
}

TEST_F(AppLookTest, LanguageMenuAndTooltipsAreDark) {
  auto app = startApp();
  auto* picker = app->mainWindow().findChild<LanguagePickerView*>();
  ASSERT_NE(picker, nullptr);
  QMenu* menu = picker->menu();
  // Dropped down to the left, as a menu at the window's right edge is.
  menu->popup(picker->mapToGlobal(QPoint(picker->width() - menu->sizeHint().width(), picker->height())));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  settle();
  EXPECT_LT(menu->palette().color(QPalette::Window).lightness(), 80);
  // In English too, each Chinese native name is set in its own script's family.
  for (const QLabel* label : menu->findChildren<QLabel*>()) {
    const QString text = label->text();
    const char* script = text.contains(QString::fromUtf8("简体")) ? " SC" : text.contains(QString::fromUtf8("繁體")) ? " TC" : nullptr;
    if (script == nullptr) continue;
    const auto faces = glyphFaces(text.mid(text.indexOf(QLatin1Char(' ')) + 1), label->font());
    ASSERT_EQ(faces.size(), 1u) << text.toStdString() << " mixes faces: " << describe(faces);
    EXPECT_TRUE(faces.begin()->first.endsWith(QLatin1String(script))) << text.toStdString() << ": " << describe(faces);
  }
  EXPECT_LT(meanLightness(menu->grab().toImage()), 80) << "the language menu is drawn light";
  if (const QString dir = test::screenshotDir(); !dir.isEmpty()) {
    // The open menu over the window, where it drops down.
    QWidget& window = app->mainWindow();
    QPixmap picture = window.grab();
    QPainter(&picture).drawPixmap(menu->pos() - window.mapToGlobal(QPoint(0, 0)), menu->grab());
    EXPECT_TRUE(picture.save(dir + QStringLiteral("/language-menu.png")));
  }
  menu->hide();

  const std::pair<QWidget*, const char*> tips[] = {
      {test::child<QWidget>(*app->menuBar().panel().view(), "quitButton"), "tooltip-quit"},
      {picker, "tooltip-window"},
  };
  for (const auto& [owner, name] : tips) {
    ASSERT_NE(owner, nullptr);
    QToolTip::showText(owner->mapToGlobal(QPoint(4, 4)), QStringLiteral("Quit Quillvane"), owner);
    settle();
    QWidget* tip = shownToolTip();
    ASSERT_NE(tip, nullptr) << name;
    EXPECT_LT(meanLightness(tip->grab().toImage()), 80) << name << ": the tooltip is drawn light";
    EXPECT_GT(tip->palette().color(QPalette::ToolTipText).lightness(), 160) << name;
    saveShot(*tip, QString::fromLatin1(name));
    QToolTip::hideText();
    settle();
  }
}

// The scroll indicator lies over the column: the logo stays centred whether
// the screen scrolls or not.
TEST_F(AppLookTest, AuthColumnsStayPutWhenTheyScroll) {
  auto vm = test::makeViewModel();
  LanguageManager& lm = LanguageManager::shared();
  for (const bool registration : {false, true}) {
    std::optional<int> logoX;
    for (const int height : {1000, 420}) {
      std::unique_ptr<QWidget> screen;
      if (registration) {
        screen = std::make_unique<RegisterView>(*vm, lm);
      } else {
        screen = std::make_unique<LoginView>(*vm, lm);
      }
      screen->resize(RootView::kWidth, height);
      screen->show();
      settle();
      const LogoView* logo = screen->findChild<LogoView*>();
      ASSERT_NE(logo, nullptr);
      const int x = logo->mapTo(screen.get(), QPoint(0, 0)).x();
      EXPECT_EQ(x, (RootView::kWidth - logo->width()) / 2)
          << (registration ? "registration" : "login") << " at height " << height;
      if (logoX) {
        EXPECT_EQ(x, *logoX);
      }
      logoX = x;
    }
  }
}

TEST_F(AppLookTest, WindowOffersNoMaximize) {
  auto app = startApp();
  MainWindow& window = app->mainWindow();
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  window.showMaximized();  // as a window manager's double click would ask
  settle();
  EXPECT_FALSE(window.isMaximized());
  EXPECT_EQ(window.width(), RootView::kWidth);
}

}  // namespace
}  // namespace quillvane::app
