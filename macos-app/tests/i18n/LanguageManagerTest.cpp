/*
 * Checks the language list and the language store. The list part covers the menu order, the raw
 * values, flags and names, and exact-match parsing. The store part covers reading and writing the
 * choice under "appLanguage", announcing before a change, missing keys and the single shared
 * instance. Fixture tests start from cleared settings and build a fresh store through
 * LanguageManagerTestPeer, as the app does at start-up.
 */
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "../support/LanguageTestPeer.hpp"
#include "../support/TestSettings.hpp"
#include "i18n/AppLanguage.hpp"

namespace quillvane::app {
namespace {

using test::clearSettings;
using test::storedSetting;
using test::storeSetting;

class LanguageManagerTest : public ::testing::Test {
 protected:
  // Clearing the settings keeps a language stored by an earlier test from being read at start-up.
  // The plain TEST cases touch no settings.
  void SetUp() override { clearSettings(); }
};

TEST(AppLanguage, RawValuesFlagsAndNamesInMenuOrder) {
  struct Case {
    AppLanguage language;
    const char* raw;
    const char* flag;
    const char* name;
  };
  const Case cases[] = {
      {AppLanguage::en, "en", "\U0001F1FA\U0001F1F8", "English"},
      {AppLanguage::zhCN, "zh-CN", "\U0001F1E8\U0001F1F3", "简体中文"},
      {AppLanguage::zhTW, "zh-TW", "\U0001F1E8\U0001F1F3", "繁體中文"},
      {AppLanguage::ru, "ru", "\U0001F1F7\U0001F1FA", "Русский"},
  };
  // This is an ASSERT, so the indexing of kAllLanguages below stays in range.
  ASSERT_EQ(kAllLanguages.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(kAllLanguages[i], c.language);
    EXPECT_EQ(rawValue(c.language), QString::fromUtf8(c.raw));
    EXPECT_EQ(flag(c.language).toUtf8(), QByteArray(c.flag));
    EXPECT_EQ(displayName(c.language).toUtf8(), QByteArray(c.name));
    EXPECT_EQ(appLanguageFromRaw(QString::fromUtf8(c.raw)), c.language);
    // The hash of a language must equal the hash of its raw string.
    EXPECT_EQ(qHash(c.language), qHash(rawValue(c.language)));
  }
}

TEST(AppLanguage, OnlyAnExactRawValueMakesALanguage) {
  // Case, separator, surrounding spaces, an unknown code and the empty string are all rejected.
  for (const char* text : {"", "EN", "zh-cn", "ZH-CN", "zh_CN", "de", " en", "ru "}) {
    EXPECT_FALSE(appLanguageFromRaw(QString::fromUtf8(text)).has_value()) << text;
  }
}

TEST_F(LanguageManagerTest, NothingStoredMeansEnglish) {
  auto lm = LanguageManagerTestPeer::make();
  EXPECT_EQ(lm->language(), AppLanguage::en);
  EXPECT_EQ(lm->t(QStringLiteral("vpn_disconnected")), QStringLiteral("Disconnected"));
  // Reading at start-up must not write a default back.
  EXPECT_FALSE(storedSetting(QStringLiteral("appLanguage")).isValid()) << "start-up writes nothing";
}

TEST_F(LanguageManagerTest, StoredLanguageIsReadAtStartUp) {
  storeSetting(QStringLiteral("appLanguage"), QStringLiteral("zh-TW"));
  auto lm = LanguageManagerTestPeer::make();
  EXPECT_EQ(lm->language(), AppLanguage::zhTW);
  EXPECT_EQ(lm->t(QStringLiteral("vpn_connected")), QString::fromUtf8("已連線"));
}

TEST_F(LanguageManagerTest, UnknownStoredTextMeansEnglishAndStaysStored) {
  // Each unknown value falls back to English but is not overwritten, the empty string included.
  for (const char* text : {"ZH-CN", "de", ""}) {
    storeSetting(QStringLiteral("appLanguage"), QString::fromUtf8(text));
    auto lm = LanguageManagerTestPeer::make();
    EXPECT_EQ(lm->language(), AppLanguage::en) << text;
    EXPECT_EQ(lm->t(QStringLiteral("login_title")), QStringLiteral("Login")) << text;
    EXPECT_EQ(storedSetting(QStringLiteral("appLanguage")).toString(), QString::fromUtf8(text));
  }
}

TEST_F(LanguageManagerTest, SetLanguagePersistsAcrossStores) {
  auto first = LanguageManagerTestPeer::make();
  first->setLanguage(AppLanguage::ru);
  EXPECT_EQ(first->language(), AppLanguage::ru);
  EXPECT_EQ(first->t(QStringLiteral("back")), QString::fromUtf8("Назад"));
  EXPECT_EQ(storedSetting(QStringLiteral("appLanguage")).toString(), QStringLiteral("ru"));

  // A new store reads the value the first one persisted.
  auto next = LanguageManagerTestPeer::make();  // as at the next start
  EXPECT_EQ(next->language(), AppLanguage::ru);
}

TEST_F(LanguageManagerTest, SetLanguageNotifiesBeforeTheChangeEvenWhenUnchanged) {
  auto lm = LanguageManagerTestPeer::make();
  std::vector<AppLanguage> seenAtNotification;
  QObject::connect(lm.get(), &LanguageManager::objectWillChange,
                   [&] { seenAtNotification.push_back(lm->language()); });
  lm->setLanguage(AppLanguage::zhCN);
  // Setting the same language a second time still notifies. The first observer call sees English,
  // because the announcement comes before the assignment.
  lm->setLanguage(AppLanguage::zhCN);
  ASSERT_EQ(seenAtNotification.size(), 2u);
  EXPECT_EQ(seenAtNotification[0], AppLanguage::en) << "observers hear of it before the value changes";
  EXPECT_EQ(seenAtNotification[1], AppLanguage::zhCN);
  EXPECT_EQ(storedSetting(QStringLiteral("appLanguage")).toString(), QStringLiteral("zh-CN"));
}

TEST_F(LanguageManagerTest, MissingKeyGivesTheKeyItselfWithoutFallBack) {
  auto lm = LanguageManagerTestPeer::make();
  // A missing key returns the key itself, in every language, with no fallback to English.
  EXPECT_EQ(lm->t(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
  EXPECT_EQ(lm->t(QStringLiteral("Connect_button")), QStringLiteral("Connect_button")) << "keys are exact";
  lm->setLanguage(AppLanguage::zhCN);
  EXPECT_EQ(lm->t(QStringLiteral("no_such_key")), QStringLiteral("no_such_key"));
}

TEST_F(LanguageManagerTest, SharedIsOneInstance) {
  EXPECT_EQ(&LanguageManager::shared(), &LanguageManager::shared());
}

}  // namespace
}  // namespace quillvane::app
