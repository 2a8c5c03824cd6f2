/*
 * Tests how TokenStore splits login data. The access and refresh tokens go to a secret store, here
 * an in-memory one that can refuse writes or act locked. The email and nickname go to QSettings.
 * load also moves token entries left in the settings into the secret store, deleting them from the
 * settings only once the write succeeds. save and clear remove any such entries either way. Each
 * test starts with empty settings, and some check the settings file's raw bytes so that no token
 * text lands on disk.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStringList>

#include "model/TokenStore.hpp"
#include "platform/InMemorySecretStore.hpp"
#include "support/QtTestEnvironment.hpp"

using namespace quillvane::app;
using Data = TokenStore::TokenData;

namespace {

class TokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::clearSettings(); }

  // The settings file as it lies on disk.
  static QByteArray settingsFileBytes() {
    QSettings settings;
    // Syncing first flushes pending writes so the file read next holds them.
    settings.sync();
    QFile file(settings.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // secrets_ must be declared before store_, which is built from it and holds onto it.
  platform::InMemorySecretStore secrets_;
  TokenStore store_{secrets_};
};

TEST_F(TokenStoreTest, SaveThenLoadGivesTheSameValuesAndNoTokenInSettings) {
  store_.save("access-1", "refresh-1", "ann@example.test", QString("Ann"));
  // Data fields are, in order: access token, refresh token, email, nickname.
  EXPECT_EQ(store_.load(), (Data{"access-1", "refresh-1", "ann@example.test", "Ann"}));
  EXPECT_EQ(secrets_.items().value("auth.accessToken"), "access-1");
  EXPECT_EQ(secrets_.items().value("auth.refreshToken"), "refresh-1");
  QSettings settings;
  EXPECT_FALSE(settings.contains("auth.accessToken"));
  EXPECT_FALSE(settings.contains("auth.refreshToken"));
  // Checks the raw file as well as the keys, so a token stored under any other key would still be
  // caught.
  const QByteArray onDisk = settingsFileBytes();
  EXPECT_TRUE(onDisk.contains("ann@example.test"));
  EXPECT_FALSE(onDisk.contains("access-1"));
  EXPECT_FALSE(onDisk.contains("refresh-1"));
}

TEST_F(TokenStoreTest, SaveWithoutNicknameRemovesIt) {
  store_.save("a", "r", "ann@example.test", QString("Ann"));
  store_.save("a2", "r2", "ann@example.test", std::nullopt);
  EXPECT_EQ(store_.load(), (Data{"a2", "r2", "ann@example.test", std::nullopt}));
  EXPECT_FALSE(QSettings().contains("auth.nickname"));
}

TEST_F(TokenStoreTest, EmptyTextsStayTexts) {
  // Empty strings come back as empty strings, not as absent values.
  store_.save("", "r", "", QString(""));
  EXPECT_EQ(store_.load(), (Data{QString(""), "r", QString(""), QString("")}));
}

TEST_F(TokenStoreTest, OldSettingsEntriesMoveToTheSecureStore) {
  {
    QSettings settings;
    settings.setValue("auth.accessToken", "old-access");
    settings.setValue("auth.refreshToken", "old-refresh");
    settings.setValue("auth.email", "ann@example.test");
  }
  const Data expected{"old-access", "old-refresh", "ann@example.test", std::nullopt};
  // The first load performs the move. The second load below must give the same values, now read
  // from the secret store.
  EXPECT_EQ(store_.load(), expected);
  EXPECT_FALSE(QSettings().contains("auth.accessToken"));
  EXPECT_FALSE(QSettings().contains("auth.refreshToken"));
  EXPECT_EQ(secrets_.items().value("auth.accessToken"), "old-access");
  EXPECT_EQ(store_.load(), expected);
  EXPECT_FALSE(settingsFileBytes().contains("old-"));
}

TEST_F(TokenStoreTest, FailedMoveKeepsTheOldEntry) {
  QSettings().setValue("auth.refreshToken", "old-refresh");
  secrets_.setRefuseWrites(true);
  // The refused write still returns the old token, and the settings entry is kept so nothing is
  // lost.
  EXPECT_EQ(store_.load().refreshToken, std::optional<QString>("old-refresh"));
  EXPECT_EQ(QSettings().value("auth.refreshToken").toString(), "old-refresh");
  secrets_.setRefuseWrites(false);
  // Once writes are accepted, the next load finishes the move and removes the entry.
  EXPECT_EQ(store_.load().refreshToken, std::optional<QString>("old-refresh"));
  EXPECT_FALSE(QSettings().contains("auth.refreshToken"));
}

TEST_F(TokenStoreTest, SaveRemovesOldEntriesEvenWhenTheSecureStoreRefuses) {
  QSettings().setValue("auth.accessToken", "old-access");
  secrets_.setRefuseWrites(true);
  // The refused write leaves the new tokens nowhere. They are not written to the settings instead,
  // and the old access token is removed anyway.
  store_.save("new-access", "new-refresh", "ann@example.test", std::nullopt);
  EXPECT_FALSE(QSettings().contains("auth.accessToken"));
  EXPECT_FALSE(settingsFileBytes().contains("new-"));
  EXPECT_EQ(store_.load(), (Data{std::nullopt, std::nullopt, "ann@example.test", std::nullopt}));
}

TEST_F(TokenStoreTest, ClearLeavesNothing) {
  // Clearing an empty store must not fail.
  store_.clear();  // on an empty store
  EXPECT_EQ(store_.load(), Data{});
  store_.save("a", "r", "ann@example.test", QString("Ann"));
  QSettings().setValue("auth.accessToken", "old-access");
  // The clear must also remove a token entry left in the settings, leaving no settings keys at
  // all.
  store_.clear();
  EXPECT_EQ(store_.load(), Data{});
  EXPECT_TRUE(secrets_.items().isEmpty());
  EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(TokenStoreTest, PartialAndUnreadableEntries) {
  secrets_.write("auth.refreshToken", "only-refresh");
  EXPECT_EQ(store_.load(), (Data{std::nullopt, "only-refresh", std::nullopt, std::nullopt}));

  // A locked secure store delivers nothing; no error surfaces.
  store_.save("a", "r", "ann@example.test", std::nullopt);
  secrets_.setLocked(true);
  // A locked store yields no tokens, but the email still comes from the settings.
  EXPECT_EQ(store_.load(), (Data{std::nullopt, std::nullopt, "ann@example.test", std::nullopt}));
  secrets_.setLocked(false);

  // Settings entries that are not text read as absent.
  QSettings().setValue("auth.nickname", QStringList{"a", "b"});
  // A list stored under the nickname key loads as absent rather than as converted text.
  EXPECT_EQ(store_.load().nickname, std::nullopt);
}

}  // namespace
