// Forces the dark colour scheme, whatever the system setting: every palette
// role a platform control may draw with, on a window's content and on the
// pop-ups (menus) and tooltips, which are windows of their own and take
// nothing from the window they belong to.
#pragma once

#include <QPalette>

class QWidget;

namespace quillvane::app {

// `base` with the dark scheme's colours in every role a control draws with.
QPalette darkPalette(QPalette base);

void applyDarkScheme(QWidget& widget);

// The dark scheme for the whole app: the palette of every window, and the
// card colour behind menus and tooltips so they stand out from the window.
void applyDarkSchemeToApp();

}  // namespace quillvane::app
