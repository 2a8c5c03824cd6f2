#include <QDesktopServices>

#include "platform/BrowserOpener.hpp"

namespace quillvane::app::platform {

namespace {
// The shared workspace opens the address and reports a failure by its
// return value alone.
class WorkspaceBrowserOpener final : public BrowserOpener {
 public:
  bool open(const QUrl& url) override { return QDesktopServices::openUrl(url); }
};
}  // namespace

std::shared_ptr<BrowserOpener> systemBrowserOpener() { return std::make_shared<WorkspaceBrowserOpener>(); }

}  // namespace quillvane::app::platform
