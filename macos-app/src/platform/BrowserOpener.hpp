// Opening a web page in the user's default browser. The subscription card
// asks through this seam so tests can see the address without a browser.
// The addresses carry secrets (a session token), so no opener writes one to
// a log or the terminal.
#pragma once

#include <QString>
#include <QUrl>

#include <memory>

namespace quillvane::app::platform {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Hands `url` to the browser and returns at once: false when it could not
  // be handed over; what the browser does with it is not reported.
  virtual bool open(const QUrl& url) = 0;
};

// Starts `program` with the address as its only argument, detached, its
// standard streams on the null device (an opener that fails tends to name
// the address in its complaint). False when `program` cannot be started.
std::shared_ptr<BrowserOpener> programBrowserOpener(const QString& program);

// The system's default browser: on macOS through the shared workspace; on
// Linux through the desktop's opener program `xdg-open`, looked up on PATH
// at each opening (no opener: false).
std::shared_ptr<BrowserOpener> systemBrowserOpener();

}  // namespace quillvane::app::platform
