// The top bar: the avatar letter rule, the fixed title, the translated
// logout help text and the logout button.
#include <QTest>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "ui/Buttons.hpp"
#include "ui/TopBarView.hpp"

namespace quillvane::app {
namespace {

using Text = std::optional<QString>;

class TopBarViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  // Several tests here switch the shared language, so it is reset to English after each one.
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }
};

TEST_F(TopBarViewTest, AvatarLetterRule) {
  struct Case {
    Text nickname;
    Text email;
    const char* letter;
  };
  // A nickname wins over the email, and "?" appears only when both are absent. A present but empty
  // value gives an empty letter with no fall-back. The first user-perceived character is
  // upper-cased with full case mapping and without locale rules: ß gives SS, istanbul gives a
  // plain I, and an emoji with its skin-tone modifier or a flag pair is kept whole.
  const Case cases[] = {
      {QStringLiteral("bob"), QStringLiteral("ann@example.com"), "B"},
      {std::nullopt, QStringLiteral("ann@example.com"), "A"},
      {std::nullopt, std::nullopt, "?"},
      {QString(), QStringLiteral("ann@example.com"), ""},  // present but empty: no fall-back
      {std::nullopt, QString(), ""},
      {QString::fromUtf8("émile"), std::nullopt, "É"},
      {QString::fromUtf8("e\u0301mile"), std::nullopt, "E\u0301"},  // letter and combining accent: one character
      {QString::fromUtf8("ßen"), std::nullopt, "SS"},                // upper case of two letters
      {QString::fromUtf8("ǆemal"), std::nullopt, "Ǆ"},
      {QString::fromUtf8("istanbul"), std::nullopt, "I"},  // language-independent: no dotted I
      {QString::fromUtf8("👍🏽 thumbs"), std::nullopt, "👍🏽"},
      {QString::fromUtf8("🇯🇵 tokyo"), std::nullopt, "🇯🇵"},
      {QString::fromUtf8("李雷"), std::nullopt, "李"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(avatarLetter(c.nickname, c.email).toUtf8(), QByteArray(c.letter))
        << "nickname " << c.nickname.value_or(QStringLiteral("(none)")).toStdString();
  }
}

TEST_F(TopBarViewTest, AvatarFollowsTheViewModel) {
  AppViewModel vm(test::fakeSeams());
  TopBarView bar(vm, LanguageManager::shared());
  // Before any user is set, the avatar shows "?".
  EXPECT_EQ(bar.avatar()->letter(), QStringLiteral("?"));
  AppViewModelTestPeer::setUser(vm, QStringLiteral("bob"), QStringLiteral("ann@example.com"));
  test::settle();
  EXPECT_EQ(bar.avatar()->letter(), QStringLiteral("B"));
  AppViewModelTestPeer::setUser(vm, std::nullopt, QStringLiteral("ann@example.com"));
  test::settle();
  EXPECT_EQ(bar.avatar()->letter(), QStringLiteral("A"));
  EXPECT_EQ(bar.avatar()->size(), QSize(32, 32));
}

TEST_F(TopBarViewTest, TitleStaysWhileTheLogoutHelpFollowsTheLanguage) {
  AppViewModel vm(test::fakeSeams());
  TopBarView bar(vm, LanguageManager::shared());
  const std::pair<AppLanguage, const char*> cases[] = {
      {AppLanguage::en, "Logout"}, {AppLanguage::zhCN, "退出"}, {AppLanguage::zhTW, "登出"}, {AppLanguage::ru, "Выход"}};
  for (const auto& [language, help] : cases) {
    LanguageManager::shared().setLanguage(language);
    test::settle();
    EXPECT_EQ(bar.title(), QStringLiteral("Quillvane"));
    EXPECT_EQ(bar.logoutButton()->toolTip().toUtf8(), QByteArray(help));
  }
}

TEST_F(TopBarViewTest, LogoutButtonSignsOut) {
  AppViewModel vm(test::fakeSeams());
  // The screen starts at home, so the move to login can be seen.
  vm.setScreen(Screen::home);
  AppViewModelTestPeer::setUser(vm, QStringLiteral("bob"), QStringLiteral("ann@example.com"));
  TopBarView bar(vm, LanguageManager::shared());
  bar.show();
  QTest::mouseClick(bar.logoutButton(), Qt::LeftButton);
  // Without tokens no request is sent; the session ends and the login
  // screen follows.
  EXPECT_TRUE(test::waitUntil([&] { return vm.screen() == Screen::login; }));
  // Signing out also clears the stored email, so the optional is empty.
  EXPECT_FALSE(vm.userEmail());
}

}  // namespace
}  // namespace quillvane::app
