// macOS: a transparent, hidden title bar with the content under it, the dark
// appearance on every window, and activation ignoring other applications.
#import <AppKit/AppKit.h>

#include <QWidget>

#include "ui/window_chrome.hpp"

namespace quillvane::app {

void preparePlatformLook() { NSApp.appearance = [NSAppearance appearanceNamed:NSAppearanceNameDarkAqua]; }

void hideTitleBar(QWidget& window) {
  auto* view = reinterpret_cast<NSView*>(window.winId());
  NSWindow* nsWindow = view.window;
  if (nsWindow == nil) return;
  nsWindow.titlebarAppearsTransparent = YES;
  nsWindow.titleVisibility = NSWindowTitleHidden;
  nsWindow.styleMask |= NSWindowStyleMaskFullSizeContentView;
}

void activateApplication() { [NSApp activateIgnoringOtherApps:YES]; }

}  // namespace quillvane::app
