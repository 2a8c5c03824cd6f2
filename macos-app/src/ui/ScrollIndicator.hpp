// The scroll indicator of the app's scrolling screens: a thin bar that lies
// over the right edge of the viewport instead of taking a strip beside it,
// so the content keeps the viewport's whole width whether it scrolls or not
// and a centred column never moves.
#pragma once

class QScrollArea;

namespace quillvane::app {

// Replaces `area`'s vertical scroll bar by the indicator (named
// "scrollIndicator"), shown only while the content is taller than the
// viewport. It follows the area's own scroll position, which the wheel and
// the keys still move, and can be dragged like a scroll bar.
void useOverlayScrollIndicator(QScrollArea& area);

}  // namespace quillvane::app
