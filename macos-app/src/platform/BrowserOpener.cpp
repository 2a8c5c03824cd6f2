#include "platform/BrowserOpener.hpp"

#include <QDesktopServices>

namespace quillvane::app::platform {

namespace {
class DesktopBrowserOpener final : public BrowserOpener {
 public:
  void open(const QUrl& url) override { QDesktopServices::openUrl(url); }
};
}  // namespace

std::shared_ptr<BrowserOpener> systemBrowserOpener() { return std::make_shared<DesktopBrowserOpener>(); }

}  // namespace quillvane::app::platform
