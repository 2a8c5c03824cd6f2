// The subscription card: its two appearances, the plan and expiry lines,
// the expiry date in the system's time zone, and the page it opens.
#include <QDesktopServices>
#include <QLabel>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ctime>

#include "HomeTestSupport.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/Buttons.hpp"
#include "ui/PillLabel.hpp"
#include "ui/SubscriptionCard.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {
namespace {

class RecordingOpener final : public platform::BrowserOpener {
 public:
  void open(const QUrl& url) override { opened.append(url); }
  QList<QUrl> opened;
};

// Sets the process's time zone for one scope (POSIX TZ forms, no tz data
// needed).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    tzset();
  }
  ~ScopedTimeZone() {
    if (m_had) {
      qputenv("TZ", m_old);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  QByteArray m_old;
  bool m_had;
};

class SubscriptionCardTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  AppViewModel vm{test::fakeSeams()};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(SubscriptionCardTest, FormatExpiryInUtc) {
  ScopedTimeZone utc("UTC0");
  const std::pair<const char*, const char*> cases[] = {
      {"2025-03-04T10:20:30.123Z", "2025-03-04"},
      {"2025-03-04T10:20:30Z", "2025-03-04"},
      {"2025-03-04T23:30:00Z", "2025-03-04"},
      {"2025-03-04T23:30:00.5+08:00", "2025-03-04"},
      {"2025-03-04T20:30:00-05:00", "2025-03-05"},
      {"2025-03-04T10:20:30", "2025-03-04"},  // no zone: not a date-time, first 10 characters
      {"2025-03-04", "2025-03-04"},
      {"soon", "soon"},
      {"", ""},
      {"2025-13-40T10:20:30Z", "2025-13-40"},  // no such day
      {"tomorrow at noon", "tomorrow a"},
      {"🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵", "🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵🇯🇵"},  // characters, not code units
  };
  for (const auto& [input, shown] : cases) {
    EXPECT_EQ(SubscriptionCard::formatExpiry(QString::fromUtf8(input)).toUtf8(), QByteArray(shown)) << input;
  }
}

TEST_F(SubscriptionCardTest, FormatExpiryInUtcPlus8) {
  ScopedTimeZone east("CST-8");
  EXPECT_EQ(SubscriptionCard::formatExpiry(QStringLiteral("2025-03-04T23:30:00Z")), QStringLiteral("2025-03-05"));
  EXPECT_EQ(SubscriptionCard::formatExpiry(QStringLiteral("2025-03-04T23:30:00.250Z")), QStringLiteral("2025-03-05"));
  EXPECT_EQ(SubscriptionCard::formatExpiry(QStringLiteral("2025-03-04T10:20:30Z")), QStringLiteral("2025-03-04"));
  EXPECT_EQ(SubscriptionCard::formatExpiry(QStringLiteral("2025-03-04T23:30:00")), QStringLiteral("2025-03-04"));
}

TEST_F(SubscriptionCardTest, ActiveAndInactiveAppearances) {
  struct Case {
    std::optional<QString> status;
    bool active;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {QStringLiteral("ACTIVE"), true},
      {QStringLiteral("active"), false},
      {QStringLiteral("ACTIVE "), false},
      {QStringLiteral("EXPIRED"), false},
  };
  SubscriptionCard card(vm, LanguageManager::shared(), nullptr, opener);
  for (const Case& c : cases) {
    AppViewModelTestPeer::setSubscription(vm, c.status);
    test::settle();
    const auto label = c.status.value_or(QStringLiteral("(none)")).toStdString();
    EXPECT_EQ(card.badge()->text(), c.active ? QStringLiteral("● Subscribed") : QStringLiteral("● Not Subscribed"))
        << label;
    EXPECT_EQ(card.badge()->colour(), c.active ? clrConnected() : clrWarning()) << label;
    EXPECT_EQ(card.badge()->fill(), withOpacity(c.active ? clrConnected() : clrWarning(), 0.12));
    EXPECT_EQ(card.button()->text(), c.active ? QStringLiteral("Renew") : QStringLiteral("Subscribe Now")) << label;
    EXPECT_EQ(card.button()->fill(), c.active ? clrPrimaryDim() : clrPrimary()) << label;
    EXPECT_TRUE(card.button()->isEnabled());
  }
}

TEST_F(SubscriptionCardTest, PlanAndExpiryLinesComeAndGo) {
  ScopedTimeZone utc("UTC0");
  SubscriptionCard card(vm, LanguageManager::shared(), nullptr, opener);
  card.show();
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"), QStringLiteral("Pro Yearly"),
                                        QStringLiteral("2025-03-04T10:20:30Z"));
  test::settle();
  EXPECT_TRUE(card.planLine()->isVisible());
  EXPECT_EQ(card.planLine()->text(), QStringLiteral("Pro Yearly"));
  EXPECT_TRUE(card.expiryLine()->isVisible());
  EXPECT_EQ(card.expiryLine()->text(), QStringLiteral("Expires: 2025-03-04"));
  LanguageManager::shared().setLanguage(AppLanguage::zhCN);
  test::settle();
  EXPECT_EQ(card.expiryLine()->text(), QString::fromUtf8("到期：2025-03-04"));
  EXPECT_EQ(card.planLine()->text(), QStringLiteral("Pro Yearly")) << "the plan is not translated";
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"), QString(), QString());
  test::settle();
  EXPECT_FALSE(card.planLine()->isVisible());
  EXPECT_FALSE(card.expiryLine()->isVisible());
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"));
  test::settle();
  EXPECT_FALSE(card.planLine()->isVisible());
  EXPECT_FALSE(card.expiryLine()->isVisible());
}

TEST_F(SubscriptionCardTest, ButtonOpensTheSubscriptionPageOnlyWithAToken) {
  SubscriptionCard card(vm, LanguageManager::shared(), nullptr, opener);
  card.show();
  QTest::mouseClick(card.button(), Qt::LeftButton);
  EXPECT_TRUE(opener->opened.isEmpty()) << "no token: nothing opens";

  const std::pair<QString, const char*> cases[] = {
      {QStringLiteral("eyJhbGciOi.J9-_x~"), "https://web.example.test/en?autoToken=eyJhbGciOi.J9-_x~"},
      {QString(), "https://web.example.test/en?autoToken="},
  };
  for (const auto& [token, address] : cases) {
    opener->opened.clear();
    AppViewModelTestPeer::setAccessToken(vm, token);
    LanguageManager::shared().setLanguage(AppLanguage::ru);  // the path stays "en"
    test::settle();
    QTest::mouseClick(card.button(), Qt::LeftButton);
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_EQ(opener->opened.front().toString(QUrl::FullyEncoded).toUtf8(), QByteArray(address));
  }
}

TEST_F(SubscriptionCardTest, TokenCannotAddPartsToTheAddress) {
  const QUrl base(QStringLiteral("https://web.example.test/"));
  const auto url = SubscriptionCard::subscriptionPageUrl(base, QStringLiteral("a&admin=1#frag b"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), QStringLiteral("/en"));
  EXPECT_FALSE(url->hasFragment());
  EXPECT_EQ(QUrlQuery(*url).queryItemValue(QStringLiteral("autoToken"), QUrl::FullyDecoded),
            QStringLiteral("a&admin=1#frag b"));
  EXPECT_FALSE(QUrlQuery(*url).hasQueryItem(QStringLiteral("admin")));
  EXPECT_EQ(url->toString(QUrl::FullyEncoded), QStringLiteral("https://web.example.test/en?autoToken=a%26admin%3D1%23frag%20b"));
}

// The system opener goes through QDesktopServices, whose handler tests can
// take over for a scheme.
class UrlCatcher final : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void catchUrl(const QUrl& url) { urls.append(url); }
};

TEST_F(SubscriptionCardTest, SystemOpenerHandsTheAddressToTheDesktop) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "catchUrl");
  SubscriptionCard card(vm, LanguageManager::shared());
  card.show();
  AppViewModelTestPeer::setAccessToken(vm, QStringLiteral("tok123"));
  QTest::mouseClick(card.button(), Qt::LeftButton);
  QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls.front(), QUrl(QStringLiteral("https://web.example.test/en?autoToken=tok123")));
}

}  // namespace
}  // namespace quillvane::app

#include "SubscriptionCardTest.moc"
