// State set-up for the home screen's view tests, on top of the screens'
// common helpers (the view model peer, fake seams, settling): the service on
// a closed loopback port, a node record maker, a wait for a condition and a
// screenshot saver.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QString>
#include <QThread>
#include <QWidget>

#include <functional>
#include <ostream>

#include "../support/TestSettings.hpp"
#include "UiTestSupport.hpp"
#include "i18n/LanguageManager.hpp"
#include "model/ServiceUrls.hpp"

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace quillvane::app::test {

// Points the service at a closed loopback port, so a load that starts
// fails at once without leaving the machine.
inline void useUnreachableLoopbackService() {
  storeSetting(QString::fromLatin1(ServiceUrls::kBaseUrlKey), QStringLiteral("http://127.0.0.1:1/"));
  storeSetting(QString::fromLatin1(ServiceUrls::kWebBaseUrlKey), QStringLiteral("https://web.example.test/"));
  ServiceUrls::reload();
}

// Fresh settings, English, and the service on loopback, for every test.
inline void resetHomeTestState() {
  clearSettings();
  useUnreachableLoopbackService();
  LanguageManager::shared().setLanguage(AppLanguage::en);
}

inline NodeInfo makeNode(qint64 id, const QString& name, const QString& flag = QStringLiteral("\U0001F1EF\U0001F1F5"),
                         const QString& status = QStringLiteral("ONLINE"), qint64 load = 30) {
  NodeInfo node;
  node.id = id;
  node.name = name;
  node.countryCode = QStringLiteral("JP");
  node.countryName = QStringLiteral("Japan");
  node.flagEmoji = flag;
  node.host = QStringLiteral("127.0.0.1");
  node.port = 9;
  node.status = status;
  node.loadPercent = load;
  return node;
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed.
inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

// Saves a picture of `widget` as <name>.png in `dir`.
inline bool saveScreenshot(QWidget& widget, const QString& dir, const QString& name) {
  QDir().mkpath(dir);
  return widget.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace quillvane::app::test
