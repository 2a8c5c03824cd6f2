// QuillvaneMac: the desktop app. Everything is built by the entry object;
// this only creates the Qt application, makes sure it is the user's one
// instance, and runs its event loop.
#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>
#include <memory>

#include "model/AppInfo.hpp"
#include "model/AppViewModel.hpp"
#include "platform/AppStateDir.hpp"
#include "ui/MainWindow.hpp"
#include "ui/QuillvaneMacApp.hpp"
#include "ui/SingleInstance.hpp"
#include "ui/window_chrome.hpp"

int main(int argc, char** argv) {
  using namespace quillvane::app;
  QApplication app(argc, argv);
  applyAppIdentity();
  // Before the view model, whose start reads and cleans up after the
  // engine record that the running instance keeps. Made first, it goes
  // last: the lock is held until the quit has waited for every stop.
  SingleInstance instance(platform::appStateDirectory());
  const auto waiting = [] { std::fprintf(stderr, "Quillvane is quitting; this launch waits until it has ended.\n"); };
  switch (instance.claim(waiting)) {
    case SingleInstance::Claim::first: break;
    case SingleInstance::Claim::handedOver: return 0;
    case SingleInstance::Claim::unreachable:
      std::fprintf(stderr, "Quillvane is already running, but it did not answer; its window could not be shown.\n");
      return 1;
    case SingleInstance::Claim::stillQuitting:
      std::fprintf(stderr, "Quillvane is still quitting; try again once it has ended.\n");
      return 1;
  }
  if (!instance.unguardedReason().isEmpty()) {
    std::fprintf(stderr, "Quillvane runs without its one-instance guard: %s\n",
                 qPrintable(instance.unguardedReason()));
  }
  preparePlatformLook();
  QuillvaneMacApp quillvane(std::make_unique<AppViewModel>(), QSystemTrayIcon::isSystemTrayAvailable());
  QObject::connect(&instance, &SingleInstance::showRequested, &quillvane.mainWindow(), &MainWindow::bringToFront);
  // From here on no window is shown: the quit may still wait for a stop.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::quitting);
  quillvane.start();
  return QApplication::exec();
}
