#include <QStandardPaths>

#include "platform/BrowserOpener.hpp"

namespace quillvane::app::platform {

namespace {
// Not the toolkit's desktop services: where they find no opener, or the
// platform plugin has none, they print a warning naming the address.
class DesktopBrowserOpener final : public BrowserOpener {
 public:
  bool open(const QUrl& url) override {
    return programBrowserOpener(QStandardPaths::findExecutable(QStringLiteral("xdg-open")))->open(url);
  }
};
}  // namespace

std::shared_ptr<BrowserOpener> systemBrowserOpener() { return std::make_shared<DesktopBrowserOpener>(); }

}  // namespace quillvane::app::platform
