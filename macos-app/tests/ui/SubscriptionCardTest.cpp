// The subscription card: its two appearances, the plan and expiry lines,
// the expiry date in the system's time zone, and the page it opens.
#include <QFile>
#include <QLabel>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/ScopedEnvironment.hpp"
#include "HomeTestSupport.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/Buttons.hpp"
#include "ui/PillLabel.hpp"
#include "ui/SubscriptionCard.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {
namespace {

// Records each address it is asked to open and reports success without launching anything, so a
// test can read back what a click produced.
class RecordingOpener final : public platform::BrowserOpener {
 public:
  bool open(const QUrl& url) override {
    opened.append(url);
    return true;
  }
  QList<QUrl> opened;
};

// Sets the process's time zone for one scope (POSIX TZ forms, no tz data
// needed).
class ScopedTimeZone {
 public:
  // Keeps both the old value and whether TZ was set at all, so that an unset variable is not
  // restored as an empty one. tzset makes the C library's local-time conversions follow the new
  // zone at once.
  explicit ScopedTimeZone(const char* tz) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", tz);
    tzset();
  }
  // Restores the old value, or removes TZ if it was unset, and calls tzset again so later tests
  // see the original zone.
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
  // The LanguageManager is shared across tests and several tests change its language, so English
  // is put back for the tests that follow.
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  AppViewModel vm{test::fakeSeams()};
  // The card gets this pointer, and the test keeps it to check which addresses a click opened.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

TEST_F(SubscriptionCardTest, FormatExpiryInUtc) {
  ScopedTimeZone utc("UTC0");
  // UTC0 makes the local date the UTC date. An input with a zone is converted: 20:30-05:00 is
  // 01:30 UTC the next day and shows 2025-03-05, while 23:30+08:00 is 15:30 UTC and stays
  // 2025-03-04. Anything else falls back to its first ten characters, so "tomorrow at noon" shows
  // "tomorrow a" and eleven flags show ten.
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
  // POSIX zone strings reverse the sign, so CST-8 is eight hours ahead of UTC. 23:30Z becomes
  // 07:30 the next day, while the input with no zone is not converted and keeps its own first ten
  // characters.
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
  // Only the exact string ACTIVE counts. Lower case, a trailing space, any other status or no
  // status at all give the warning look.
  const Case cases[] = {
      {std::nullopt, false},
      {QStringLiteral("ACTIVE"), true},
      {QStringLiteral("active"), false},
      {QStringLiteral("ACTIVE "), false},
      {QStringLiteral("EXPIRED"), false},
  };
  // One card serves every case, so each change must update the existing card in place.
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
  // The card is shown because isVisible is false for every widget in an unshown window, whatever
  // its own state.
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
  // Empty plan and expiry strings hide both lines, just as omitting them does in the next step.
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

  // A token that is present but empty still opens the page, with an empty autoToken. Dot, dash,
  // underscore and tilde are unreserved, so they stay unencoded.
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
  // The token holds &, =, # and a space. Inserted raw, these would start a new query item, start a
  // fragment or break the address.
  const auto url = SubscriptionCard::subscriptionPageUrl(base, QStringLiteral("a&admin=1#frag b"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), QStringLiteral("/en"));
  EXPECT_FALSE(url->hasFragment());
  EXPECT_EQ(QUrlQuery(*url).queryItemValue(QStringLiteral("autoToken"), QUrl::FullyDecoded),
            QStringLiteral("a&admin=1#frag b"));
  EXPECT_FALSE(QUrlQuery(*url).hasQueryItem(QStringLiteral("admin")));
  // Each of them is percent-encoded (%26, %3D, %23, %20), so autoToken stays the only query item.
  EXPECT_EQ(url->toString(QUrl::FullyEncoded), QStringLiteral("https://web.example.test/en?autoToken=a%26admin%3D1%23frag%20b"));
}

// Every text Qt's message functions are given while it lives.
class MessageCapture {
 public:
  // The static pointer lets the free function record reach this instance's list, so only one
  // capture can be live at a time.
  MessageCapture() : m_previous(qInstallMessageHandler(&record)) { s_texts = &m_texts; }
  ~MessageCapture() {
    // The previous handler goes back and the pointer is cleared, so no later message is appended
    // to a destroyed list.
    qInstallMessageHandler(m_previous);
    s_texts = nullptr;
  }
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;

  QString all() const { return m_texts.join(QLatin1Char('\n')); }

 private:
  static void record(QtMsgType /*type*/, const QMessageLogContext& /*context*/, const QString& text) {
    if (s_texts) s_texts->append(text);
  }

  static inline QStringList* s_texts = nullptr;
  QStringList m_texts;
  QtMessageHandler m_previous;
};

// The system opener on a desktop without a browser: PATH holds one
// directory, either empty or with an opener that fails loudly, naming the
// address as the desktop's does; it also leaves its arguments in a file so
// the test sees the address arrive. No browser is named by the environment.
TEST_F(SubscriptionCardTest, WithoutABrowserTheAddressIsNeverPrinted) {
  const QByteArray token = "tok-4f9c2e81-secret";
  struct Case {
    const char* label;
    bool hasOpener;
  };
  for (const Case c : {Case{"no opener", false}, Case{"opener finds no browser", true}}) {
    SCOPED_TRACE(c.label);
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString received = bin.filePath(QStringLiteral("received"));
    if (c.hasOpener) {
      QFile script(bin.filePath(QStringLiteral("xdg-open")));
      ASSERT_TRUE(script.open(QIODevice::WriteOnly));
      // The script resets PATH because the test's PATH holds only the temporary directory, where
      // printf and mv would not be found. It prints the address to both streams, then writes the
      // argument count and the first argument to a temporary file and renames it, so the waiting
      // test never reads a half-written file. Exit status 3 reports failure.
      script.write("#!/bin/sh\n"
                   "PATH=/usr/bin:/bin\n"
                   "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                   "echo \"$1\"\n"
                   "printf '%s %s' \"$#\" \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" '" + received.toUtf8() + "'\n"
                   "exit 3\n");
      script.close();
      ASSERT_TRUE(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }
    // The browser and desktop variables are removed, so no opener outside the temporary directory
    // can be chosen.
    const test::ScopedEnvironment env{{"PATH", bin.path().toUtf8()},
                                {"BROWSER", std::nullopt},
                                {"DEFAULT_BROWSER", std::nullopt},
                                {"XDG_CURRENT_DESKTOP", std::nullopt},
                                {"DESKTOP_SESSION", std::nullopt},
                                {"KDE_FULL_SESSION", std::nullopt},
                                {"GNOME_DESKTOP_SESSION_ID", std::nullopt}};
    // No opener is passed here, so the click goes through the card's own opening path.
    SubscriptionCard card(vm, LanguageManager::shared());
    card.show();
    AppViewModelTestPeer::setAccessToken(vm, QString::fromLatin1(token));
    // Capture starts before the click, so a child that inherits standard error writes into it.
    // Since the script prints the address there, the check below needs that output kept away from
    // this process's standard error.
    test::StderrCapture stderrText;
    std::string printed;
    QString messages;
    {
      MessageCapture captured;
      QTest::mouseClick(card.button(), Qt::LeftButton);
      if (c.hasOpener) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(received); }, 10000)) << "the opener ran";
      }
      // Lets queued work finish, so any message it logs lands inside the capture.
      test::settle();
      messages = captured.all();
    }
    printed = stderrText.text();
    EXPECT_EQ(printed.find(token.toStdString()), std::string::npos) << printed;
    EXPECT_FALSE(messages.contains(QString::fromLatin1(token))) << messages.toStdString();
    if (c.hasOpener) {
      QFile file(received);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      // The count of 1 shows that the address arrived as a single argument.
      EXPECT_EQ(file.readAll(), "1 https://web.example.test/en?autoToken=" + token) << "the address, alone";
    } else {
      // With no opener on PATH the card logs exactly one message, and that message leaves out the
      // address.
      EXPECT_EQ(messages, QStringLiteral("could not open the subscription page"));
    }
  }
}

}  // namespace
}  // namespace quillvane::app
