/*
 * A row of equal segments that keeps its titles and the selected index itself and only paints and
 * reports them. The segment count is fixed by the constructor, and the index starts at 0. The same
 * integer split of the width serves hit testing and painting. Mouse and key input go through
 * choose, which updates the selection and then emits, while setSelectedIndex changes it silently.
 */
#include "ui/SegmentedControl.hpp"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {
constexpr qreal kTrackRadius = 7.0;
constexpr qreal kThumbInset = 2.0;
constexpr qreal kTitlePoints = 12.0;
}  // namespace

SegmentedControl::SegmentedControl(int segments, QWidget* parent) : QWidget(parent) {
  for (int i = 0; i < segments; ++i) m_titles.append(QString());
  setFont(systemFont(kTitlePoints, QFont::Medium));
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SegmentedControl::setTitle(int index, const QString& title) {
  // A changed title can change the widest one that sizeHint uses, so the layout is asked to
  // re-measure.
  if (index < 0 || index >= count() || m_titles[index] == title) return;
  m_titles[index] = title;
  updateGeometry();
  update();
}

void SegmentedControl::setSelectedIndex(int index) {
  if (index < 0 || index >= count() || index == m_selected) return;
  m_selected = index;
  update();
}

QRect SegmentedControl::segmentRect(int index) const {
  if (count() == 0) return {};
  // Integer division makes the segments tile with no gap: a width of 100 in 3 gives 0–33, 33–66
  // and 66–100.
  const int left = width() * index / count();
  const int right = width() * (index + 1) / count();
  return {left, 0, right - left, height()};
}

QSize SegmentedControl::sizeHint() const {
  const QFontMetrics metrics(font());
  int widest = 0;
  for (const QString& title : m_titles) widest = std::max(widest, metrics.horizontalAdvance(title));
  // Each segment gets the widest title plus 24 of padding; with no segments the hint is one
  // segment wide.
  return {(widest + 24) * std::max(1, count()), kHeight};
}

void SegmentedControl::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const QRectF track(rect());
  painter.fillPath(continuousRoundedRect(track, kTrackRadius), clrBgSurface());
  // The 2-point inset with a radius 2 smaller keeps the thumb's corners concentric with the
  // track's.
  const QRectF thumb = QRectF(segmentRect(m_selected)).adjusted(kThumbInset, kThumbInset, -kThumbInset, -kThumbInset);
  painter.fillPath(continuousRoundedRect(thumb, kTrackRadius - kThumbInset), clrBgCardBorder());
  painter.setFont(font());
  for (int i = 0; i < count(); ++i) {
    painter.setPen(i == m_selected ? clrTextPrimary() : clrTextSecondary());
    painter.drawText(segmentRect(i), Qt::AlignCenter, m_titles[i]);
  }
  if (hasFocus()) {
    painter.setPen(QPen(clrPrimary(), 1.0));
    // The half-point inset keeps the 1-point focus ring inside the widget.
    painter.drawPath(continuousRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), kTrackRadius));
  }
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  for (int i = 0; i < count(); ++i) {
    // The segments do not overlap, so at most one is chosen.
    if (segmentRect(i).contains(event->position().toPoint())) choose(i);
  }
}

void SegmentedControl::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // At either end the index is clamped, so the selected segment is chosen again and still emits.
    case Qt::Key_Left: choose(std::max(0, m_selected - 1)); return;
    case Qt::Key_Right: choose(std::min(count() - 1, m_selected + 1)); return;
    default: QWidget::keyPressEvent(event);
  }
}

void SegmentedControl::choose(int index) {
  // The signal fires even when setSelectedIndex ignores an unchanged index.
  if (!isEnabled()) return;
  setSelectedIndex(index);
  emit segmentChosen(index);
}

}  // namespace quillvane::app
