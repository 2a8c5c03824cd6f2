// Opening a web page in the user's default browser. The subscription card
// asks through this seam so tests can see the address without a browser.
#pragma once

#include <QUrl>

#include <memory>

namespace quillvane::app::platform {

class BrowserOpener {
 public:
  virtual ~BrowserOpener() = default;
  // Hands `url` to the browser and returns at once; the outcome is not
  // reported.
  virtual void open(const QUrl& url) = 0;
};

// The system's default browser (through QDesktopServices, which on macOS asks
// the shared workspace and on Linux the desktop's URL handler).
std::shared_ptr<BrowserOpener> systemBrowserOpener();

}  // namespace quillvane::app::platform
