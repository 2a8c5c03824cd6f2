// The secure store against a real Secret Service: a gnome-keyring daemon on
// a private D-Bus session that run-with-keyring.sh starts for this test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTimer>

#include "model/TokenStore.hpp"
#include "platform/SystemSecretStore.hpp"
#include "support/QtTestEnvironment.hpp"

using namespace quillvane::app;

namespace {

class SystemSecretStoreTest : public ::testing::Test {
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

  platform::SystemSecretStore store_{QStringLiteral("com.quillvane.QuillvaneMac.test")};
};

TEST_F(SystemSecretStoreTest, WriteReadReplaceRemove) {
  EXPECT_EQ(store_.read("auth.accessToken"), std::nullopt);
  ASSERT_TRUE(store_.write("auth.accessToken", QString::fromUtf8("tok-1 ünï")));
  EXPECT_EQ(store_.read("auth.accessToken"), std::optional<QString>(QString::fromUtf8("tok-1 ünï")));
  ASSERT_TRUE(store_.write("auth.accessToken", "tok-2"));
  EXPECT_EQ(store_.read("auth.accessToken"), std::optional<QString>("tok-2"));
  EXPECT_TRUE(store_.remove("auth.accessToken"));
  EXPECT_EQ(store_.read("auth.accessToken"), std::nullopt);
  EXPECT_TRUE(store_.remove("auth.accessToken"));  // already gone
}

TEST_F(SystemSecretStoreTest, EmptySecretsAndSeparateServices) {
  ASSERT_TRUE(store_.write("auth.accessToken", ""));
  EXPECT_EQ(store_.read("auth.accessToken"), std::optional<QString>(""));
  platform::SystemSecretStore other(QStringLiteral("com.quillvane.other.test"));
  EXPECT_EQ(other.read("auth.accessToken"), std::nullopt);
  ASSERT_TRUE(other.write("auth.accessToken", "other"));
  EXPECT_EQ(store_.read("auth.accessToken"), std::optional<QString>(""));
  EXPECT_TRUE(other.remove("auth.accessToken"));
  EXPECT_TRUE(store_.remove("auth.accessToken"));
}

// The calls block without running the application's event loop: nothing
// queued before a call is handled while it runs.
TEST_F(SystemSecretStoreTest, CallsDoNotRunTheEventLoop) {
  bool ran = false;
  QTimer::singleShot(0, [&ran] { ran = true; });
  ASSERT_TRUE(store_.write("auth.refreshToken", "r"));
  EXPECT_EQ(store_.read("auth.refreshToken"), std::optional<QString>("r"));
  EXPECT_TRUE(store_.remove("auth.refreshToken"));
  EXPECT_FALSE(ran);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
}

TEST_F(SystemSecretStoreTest, TokenStoreOverTheRealKeyring) {
  testsupport::clearSettings();
  QSettings().setValue("auth.accessToken", "old-access");
  TokenStore tokens(store_);
  EXPECT_EQ(tokens.load().accessToken, std::optional<QString>("old-access"));
  EXPECT_FALSE(QSettings().contains("auth.accessToken"));

  tokens.save("access-9", "refresh-9", "ann@example.test", QString("Ann"));
  // A second store object (a new launch) sees the same session.
  platform::SystemSecretStore again(QStringLiteral("com.quillvane.QuillvaneMac.test"));
  EXPECT_EQ(TokenStore(again).load(),
            (TokenStore::TokenData{"access-9", "refresh-9", "ann@example.test", "Ann"}));
  tokens.clear();
  EXPECT_EQ(TokenStore(again).load(), TokenStore::TokenData{});
}

}  // namespace
