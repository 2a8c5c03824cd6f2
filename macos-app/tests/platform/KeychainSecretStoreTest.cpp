// The secure store against a real Secret Service: a gnome-keyring daemon on
// a private D-Bus session that run-with-keyring.sh starts for this test.
#include <gtest/gtest.h>

#include <QSettings>

#include "model/TokenStore.hpp"
#include "platform/KeychainSecretStore.hpp"
#include "support/QtTestEnvironment.hpp"

using namespace quillvane::app;

namespace {

class KeychainSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::qtApp();
    if (qEnvironmentVariable("QV_PRIVATE_KEYRING") != QLatin1String("1")) {
      GTEST_SKIP() << "needs the private keyring session of run-with-keyring.sh";
    }
    // Prove the daemon answers before judging the store.
    if (!store_.write("probe", "x")) GTEST_SKIP() << "the Secret Service daemon did not start";
    store_.remove("probe");
  }

  platform::KeychainSecretStore store_{QStringLiteral("com.quillvane.QuillvaneMac.test")};
};

TEST_F(KeychainSecretStoreTest, WriteReadReplaceRemove) {
  EXPECT_EQ(store_.read("auth.accessToken"), std::nullopt);
  ASSERT_TRUE(store_.write("auth.accessToken", QString::fromUtf8("tok-1 ünï")));
  EXPECT_EQ(store_.read("auth.accessToken"), std::optional<QString>(QString::fromUtf8("tok-1 ünï")));
  ASSERT_TRUE(store_.write("auth.accessToken", "tok-2"));
  EXPECT_EQ(store_.read("auth.accessToken"), std::optional<QString>("tok-2"));
  EXPECT_TRUE(store_.remove("auth.accessToken"));
  EXPECT_EQ(store_.read("auth.accessToken"), std::nullopt);
  EXPECT_TRUE(store_.remove("auth.accessToken"));  // already gone
}

TEST_F(KeychainSecretStoreTest, TokenStoreOverTheRealKeyring) {
  testsupport::clearSettings();
  QSettings().setValue("auth.accessToken", "old-access");
  TokenStore tokens(store_);
  EXPECT_EQ(tokens.load().accessToken, std::optional<QString>("old-access"));
  EXPECT_FALSE(QSettings().contains("auth.accessToken"));

  tokens.save("access-9", "refresh-9", "ann@example.test", QString("Ann"));
  // A second store object (a new launch) sees the same session.
  platform::KeychainSecretStore again(QStringLiteral("com.quillvane.QuillvaneMac.test"));
  EXPECT_EQ(TokenStore(again).load(),
            (TokenStore::TokenData{"access-9", "refresh-9", "ann@example.test", "Ann"}));
  tokens.clear();
  EXPECT_EQ(TokenStore(again).load(), TokenStore::TokenData{});
}

}  // namespace
