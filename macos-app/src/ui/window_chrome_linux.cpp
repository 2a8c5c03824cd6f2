// On Linux the window manager draws the title bar and offers no way to hide
// it while keeping the window's controls, so the title bar stays; the style
// is Fusion, which draws with the dark palette we give it.
#include <QApplication>
#include <QStyleFactory>
#include <QWidget>

#include "ui/window_chrome.hpp"

namespace quillvane::app {

void preparePlatformLook() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

void hideTitleBar(QWidget& /*window*/) {}

void activateApplication() {}

}  // namespace quillvane::app
