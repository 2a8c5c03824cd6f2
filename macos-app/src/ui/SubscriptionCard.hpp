// The home screen's subscription section: whether the account's subscription
// is active, its plan and expiry, and one button that opens the subscription
// page of the service's web site, signed in through the access token.
#pragma once

#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace quillvane::app {

class AppViewModel;
namespace platform {
class BrowserOpener;
}  // namespace platform
class FilledButton;
class LanguageManager;
class PillLabel;

class SubscriptionCard final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SubscriptionCard)

 public:
  // `opener` defaults to the system's browser.
  SubscriptionCard(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr,
                   std::shared_ptr<platform::BrowserOpener> opener = nullptr);
  ~SubscriptionCard() override;

  // The expiry date to show: an RFC 3339 date-time (with or without a
  // fraction of a second, zone "Z" or "+hh:mm") as "yyyy-MM-dd" in the
  // system's time zone; any other text as its first 10 characters.
  static QString formatExpiry(const QString& text);

  // The subscription page for `accessToken` under the web site `base`, or
  // none when the address is not a valid URL.
  static std::optional<QUrl> subscriptionPageUrl(const QUrl& base, const QString& accessToken);

  PillLabel* badge() const { return m_badge; }
  QLabel* planLine() const { return m_plan; }
  QLabel* expiryLine() const { return m_expiry; }
  FilledButton* button() const { return m_button; }

 private:
  void redraw();
  void openSubscriptionPage();

  AppViewModel& m_vm;
  LanguageManager& m_lm;
  std::shared_ptr<platform::BrowserOpener> m_opener;
  PillLabel* m_badge;
  QLabel* m_plan;
  QLabel* m_expiry;
  FilledButton* m_button;
};

}  // namespace quillvane::app
