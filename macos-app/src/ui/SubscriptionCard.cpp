/*
 * Builds the card's widgets once, then refills them from the view model and the language manager
 * through redraw, which reads the subscription status, plan and expiry and sets the badge, the two
 * text lines and the button. A click on the button reaches openSubscriptionPage, which joins the
 * web base address, a fixed path and the percent-encoded access token, then hands the result to
 * the browser opener. formatExpiry and subscriptionPageUrl are static and keep no state, so they
 * work without a card.
 */
#include "ui/SubscriptionCard.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QTimeZone>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "i18n/StringTables.hpp"
#include "model/AppViewModel.hpp"
#include "model/ServiceUrls.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/Buttons.hpp"
#include "ui/PillLabel.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

namespace {

// The page's path and query key are fixed by the web site, whatever the
// app's language.
constexpr auto kSubscriptionPath = "en?autoToken=";
// Characters kept when the expiry text is not an internet date-time: "expires soon-ish" shows as
// "expires so".
constexpr qsizetype kFallbackLength = 10;

// An absent status counts as inactive; a present one is judged by
// SubscriptionInfo::isActiveStatus.
bool isActive(const std::optional<QString>& status) { return status && SubscriptionInfo::isActiveStatus(*status); }

// An internet date-time: date, "T", time, an optional fraction of a second
// and a zone of "Z" or a signed hours-and-minutes offset with a colon.
std::optional<QDateTime> parseInternetDateTime(const QString& text) {
  // Compiled once and reused across calls. The anchors require the whole text to match, and the
  // match is case-sensitive, so a lower-case "t" or "z" or a trailing space fails. Groups 1 to 6
  // are the date and time, 7 is "Z", 8 the offset's sign and 9 and 10 its hours and minutes.
  static const QRegularExpression form(QStringLiteral(
      R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.\d+)?(?:(Z)|([+-])(\d{2}):(\d{2}))$)"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return std::nullopt;
  // Each group read here matched digits only, so toInt always has a number to convert.
  const auto number = [&m](int group) { return m.captured(group).toInt(); };
  const QDate date(number(1), number(2), number(3));
  const QTime time(number(4), number(5), number(6));
  // The pattern checks only digit counts; QDate and QTime reject a month 13, a day 32 or a second
  // 60, which then counts as unparsed.
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  // Group 7 is empty when an offset matched instead of "Z".
  if (m.capturedLength(7) > 0) return QDateTime(date, time, QTimeZone::utc());
  const int hours = number(9);
  const int minutes = number(10);
  // The pattern takes any two digits, so an offset such as "+24:00" or "+05:60" is refused here.
  if (hours > 23 || minutes > 59) return std::nullopt;
  const int sign = m.captured(8) == QLatin1String("-") ? -1 : 1;
  // The offset in seconds: "-05:30" gives -1 × (5 × 3600 + 30 × 60) = -19800.
  return QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
}

}  // namespace

SubscriptionCard::SubscriptionCard(AppViewModel& vm, LanguageManager& lm, QWidget* parent,
                                   std::shared_ptr<platform::BrowserOpener> opener)
    : QWidget(parent), m_vm(vm), m_lm(lm), m_opener(opener ? std::move(opener) : platform::systemBrowserOpener()) {
  setObjectName(QStringLiteral("SubscriptionCard"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(12);

  auto* badgeRow = new QHBoxLayout();
  badgeRow->setContentsMargins(0, 0, 0, 0);
  m_badge = new PillLabel({13.0, QFont::DemiBold, QMargins(10, 4, 10, 4), 0.12, std::nullopt}, this);
  m_badge->setObjectName(QStringLiteral("subscriptionBadge"));
  badgeRow->addWidget(m_badge);
  badgeRow->addStretch(1);
  column->addLayout(badgeRow);

  m_plan = elidedTextLabel(14.0, QFont::Medium, clrTextPrimary(), this);
  m_plan->setObjectName(QStringLiteral("planLine"));
  column->addWidget(m_plan);

  m_expiry = textLabel(13.0, QFont::Normal, clrTextSecondary(), this);
  m_expiry->setObjectName(QStringLiteral("expiryLine"));
  column->addWidget(m_expiry);

  m_button = new FilledButton({38, 8.0, 14.0, 1.0}, this);
  m_button->setObjectName(QStringLiteral("subscriptionButton"));
  connect(m_button, &QAbstractButton::clicked, this, &SubscriptionCard::openSubscriptionPage);
  column->addWidget(m_button);

  // redraw is handed to redrawOnChange with both sources, and the direct call after it fills the
  // widgets for the state at construction.
  redrawOnChange(*this, &m_vm, &m_lm, [this] { redraw(); });
  redraw();
}

SubscriptionCard::~SubscriptionCard() = default;

QString SubscriptionCard::formatExpiry(const QString& text) {
  if (const auto moment = parseInternetDateTime(text)) {
    // The moment is moved to the system's time zone before the date is taken, so a late-evening
    // UTC time can show the next day's date east of UTC.
    return moment->toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
  }
  return leadingCharacters(text, kFallbackLength);
}

std::optional<QUrl> SubscriptionCard::subscriptionPageUrl(const QUrl& base, const QString& accessToken) {
  // The token is a query value: characters that would end it or start
  // another part of the address are escaped. Tokens made of letters, digits
  // and "-._~" (as the service's are) pass unchanged.
  const QString address = base.toString(QUrl::FullyEncoded) + QLatin1String(kSubscriptionPath) +
                          QString::fromLatin1(QUrl::toPercentEncoding(accessToken));
  // StrictMode rejects invalid characters instead of correcting them, and a base without a scheme
  // gives a relative URL, which is refused as well.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  return url;
}

void SubscriptionCard::redraw() {
  // The one active flag picks the badge text and colour and the button text and fill below.
  const bool active = isActive(m_vm.subscriptionStatus());
  m_badge->setText(m_lm.t(active ? QStringLiteral("subscribed") : QStringLiteral("not_subscribed")));
  m_badge->setColour(active ? clrConnected() : clrWarning());

  const auto& plan = m_vm.subscriptionPlan();
  // An absent or empty plan hides the line; its text is still replaced, so the label never keeps
  // an earlier plan.
  m_plan->setVisible(plan && !plan->isEmpty());
  m_plan->setText(plan.value_or(QString()));

  const auto& expiry = m_vm.subscriptionExpiry();
  const bool showExpiry = expiry && !expiry->isEmpty();
  m_expiry->setVisible(showExpiry);
  // The translated "expires_format" pattern receives the formatted date through fillFormat; a
  // hidden line gets empty text.
  m_expiry->setText(showExpiry ? fillFormat(m_lm.t(QStringLiteral("expires_format")), formatExpiry(*expiry))
                               : QString());

  m_button->setText(m_lm.t(active ? QStringLiteral("renew") : QStringLiteral("subscribe_now")));
  // An active subscription gets the dimmer fill, with the "renew" label.
  m_button->setFill(active ? clrPrimaryDim() : clrPrimary());
}

void SubscriptionCard::openSubscriptionPage() {
  const auto& token = m_vm.accessToken();
  // Without a token the click does nothing.
  if (!token) return;
  // An address that fails validation is dropped without a message; only a failed open is logged.
  const auto url = subscriptionPageUrl(ServiceUrls::webBaseURL(), *token);
  // The address holds the token: the failure is reported without it.
  if (url && !m_opener->open(*url)) qWarning("could not open the subscription page");
}

}  // namespace quillvane::app
