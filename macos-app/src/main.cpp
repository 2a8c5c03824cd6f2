// QuillvaneMac: the desktop app. Everything is built by the entry object;
// this only creates the Qt application and runs its event loop.
#include <QApplication>
#include <QSystemTrayIcon>

#include <memory>

#include "model/AppInfo.hpp"
#include "model/AppViewModel.hpp"
#include "ui/QuillvaneMacApp.hpp"
#include "ui/window_chrome.hpp"

int main(int argc, char** argv) {
  using namespace quillvane::app;
  QApplication app(argc, argv);
  applyAppIdentity();
  preparePlatformLook();
  QuillvaneMacApp quillvane(std::make_unique<AppViewModel>(), QSystemTrayIcon::isSystemTrayAvailable());
  quillvane.start();
  return QApplication::exec();
}
