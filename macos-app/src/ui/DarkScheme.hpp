// Forces the dark colour scheme on a window's content, whatever the system
// setting: every palette role a platform control may draw with.
#pragma once

class QWidget;

namespace quillvane::app {

void applyDarkScheme(QWidget& widget);

}  // namespace quillvane::app
