// The platform's part of the windows' look: the hidden title bar of the main
// window, the dark appearance, bringing the app to the front, and the style
// that lets the dark palette show. window_chrome_<os> implements it.
#pragma once

class QWidget;

namespace quillvane::app {

// Called once before any window exists.
void preparePlatformLook();

// No title bar drawn, the content reaching the window's top edge, where the
// platform allows it without losing the window's controls.
void hideTitleBar(QWidget& window);

// Activates the application, ignoring other applications.
void activateApplication();

}  // namespace quillvane::app
