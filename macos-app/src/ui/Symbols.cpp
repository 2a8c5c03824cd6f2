#include "ui/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>

namespace quillvane::app {

void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& colour) {
  QPainterPath path;
  path.moveTo(box.left() + 0.15 * box.width(), box.top() + 0.55 * box.height());
  path.lineTo(box.left() + 0.40 * box.width(), box.top() + 0.80 * box.height());
  path.lineTo(box.left() + 0.85 * box.width(), box.top() + 0.22 * box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, std::max(1.5, box.width() / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

CheckmarkIcon::CheckmarkIcon(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void CheckmarkIcon::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawCheckmark(painter, QRectF(rect()), palette().color(foregroundRole()));
}

}  // namespace quillvane::app
