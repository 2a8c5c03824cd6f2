/*
 * Draws each Symbol from paths laid out in a unit square, which drawSymbol maps onto the largest
 * square centred in the target box and strokes or fills with a round-capped pen whose width grows
 * with that square and the requested weight. The checkmark goes through its own drawCheckmark,
 * which stretches over the whole box rather than a square. symbolIcon renders the same drawing
 * into six pixmap sizes. SymbolView and CheckmarkIcon paint into their own rectangles, and
 * SymbolView asks for a repaint only when its symbol or colour really changes.
 */
#include "ui/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTransform>
#include <QtMath>

#include <algorithm>

namespace quillvane::app {

namespace {

// Every outline below is laid out in a unit square and scaled to the box.

QPainterPath shieldOutline() {
  // Starts at the top centre and runs clockwise through the right shoulder, right side, bottom
  // point and left side; the two halves mirror each other about x = 0.5.
  QPainterPath p;
  p.moveTo(0.50, 0.06);
  p.cubicTo(0.62, 0.14, 0.75, 0.18, 0.86, 0.19);
  p.lineTo(0.86, 0.47);
  p.cubicTo(0.86, 0.72, 0.70, 0.86, 0.50, 0.95);
  p.cubicTo(0.30, 0.86, 0.14, 0.72, 0.14, 0.47);
  p.lineTo(0.14, 0.19);
  p.cubicTo(0.25, 0.18, 0.38, 0.14, 0.50, 0.06);
  p.closeSubpath();
  return p;
}

QPainterPath powerGlyph() {
  QPainterPath p;
  const QRectF ring(0.14, 0.18, 0.72, 0.72);
  // Qt measures angles counter-clockwise from three o'clock, so starting at 60° and sweeping -300°
  // (clockwise) ends at 120°, leaving a 60° gap at the top.
  p.arcMoveTo(ring, 60.0);
  p.arcTo(ring, 60.0, -300.0);  // open at the top, where the bar stands
  // The bar is a separate subpath from near the top into the gap, stopping above the ring's centre
  // at y = 0.54.
  p.moveTo(0.50, 0.08);
  p.lineTo(0.50, 0.50);
  return p;
}

QPainterPath chevronLeftGlyph() {
  QPainterPath p;
  p.moveTo(0.66, 0.10);
  p.lineTo(0.30, 0.50);
  p.lineTo(0.66, 0.90);
  return p;
}

QPainterPath lockShackle() {
  QPainterPath p;
  p.moveTo(0.31, 0.46);
  p.lineTo(0.31, 0.32);
  // Sweeping -180° from the left end runs over the top to the right end, forming the arch; both
  // legs reach y = 0.46, just inside the body's top at 0.44.
  p.arcTo(QRectF(0.31, 0.12, 0.38, 0.38), 180.0, -180.0);
  p.lineTo(0.69, 0.46);
  return p;
}

QPainterPath lockBody() {
  QPainterPath p;
  // The corner radius is in unit-square units too, so it scales with the box like every other
  // coordinate.
  p.addRoundedRect(QRectF(0.18, 0.44, 0.64, 0.48), 0.09, 0.09);
  return p;
}

QPainterPath clockwiseArc() {
  QPainterPath p;
  const QRectF ring(0.16, 0.18, 0.68, 0.68);
  p.arcMoveTo(ring, 90.0);
  // From 90°, +290° ends at 20°, leaving uncovered the 70° between 20° and 90° that the head
  // points into.
  p.arcTo(ring, 90.0, 290.0);  // round from the top, ending at the upper right
  return p;
}

QPainterPath clockwiseHead() {
  QPainterPath p;  // at the top of the ring, pointing the clockwise way
  // The tip lies on the ring's top line (y = 0.18), and the base stands at x = 0.44, centred on
  // that line from 0.05 to 0.31.
  p.moveTo(0.64, 0.18);
  p.lineTo(0.44, 0.05);
  p.lineTo(0.44, 0.31);
  p.closeSubpath();
  return p;
}

QPainterPath boltGlyph() {
  // Six points in one closed loop, upper stroke, notch and lower stroke, so the shape can be
  // filled.
  QPainterPath p;
  p.moveTo(0.60, 0.04);
  p.lineTo(0.20, 0.56);
  p.lineTo(0.47, 0.56);
  p.lineTo(0.40, 0.96);
  p.lineTo(0.80, 0.42);
  p.lineTo(0.53, 0.42);
  p.closeSubpath();
  return p;
}

QPainterPath doorAndArrowGlyph() {
  QPainterPath p;
  // A portrait frame open on the right ...
  p.moveTo(0.56, 0.30);
  p.lineTo(0.56, 0.12);
  p.lineTo(0.12, 0.12);
  p.lineTo(0.12, 0.88);
  p.lineTo(0.56, 0.88);
  p.lineTo(0.56, 0.70);
  // ... and an arrow leaving through the opening.
  p.moveTo(0.36, 0.50);
  p.lineTo(0.92, 0.50);
  p.moveTo(0.77, 0.35);
  p.lineTo(0.92, 0.50);
  p.lineTo(0.77, 0.65);
  return p;
}

qreal strokeFactor(QFont::Weight weight) {
  // Stroke width as a fraction of the square's side: a 20-pixel square gives 1.8 at regular, 2.2
  // at semibold and 2.6 at bold weight. A weight between two steps takes the lower one, so Medium
  // strokes like regular.
  if (weight >= QFont::Bold) return 0.13;
  if (weight >= QFont::DemiBold) return 0.11;
  return 0.09;
}

}  // namespace

QString symbolName(Symbol symbol) {
  // Each enumerator returns here; the empty string after the switch is reached only by a value
  // outside the enumeration.
  switch (symbol) {
    case Symbol::checkmark: return QStringLiteral("checkmark");
    case Symbol::shield: return QStringLiteral("shield");
    case Symbol::shieldFill: return QStringLiteral("shield.fill");
    case Symbol::power: return QStringLiteral("power");
    case Symbol::chevronLeft: return QStringLiteral("chevron.left");
    case Symbol::lock: return QStringLiteral("lock");
    case Symbol::lockFill: return QStringLiteral("lock.fill");
    case Symbol::arrowClockwise: return QStringLiteral("arrow.clockwise");
    case Symbol::boltFill: return QStringLiteral("bolt.fill");
    case Symbol::rectanglePortraitAndArrowRight: return QStringLiteral("rectangle.portrait.and.arrow.right");
  }
  return {};
}

// Text at 13 points gives ceil(14.95) = 15.
qreal symbolSide(qreal points) { return std::ceil(points * 1.15); }

void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour,
                QFont::Weight weight) {
  if (symbol == Symbol::checkmark) {
    drawCheckmark(painter, box, colour);
    return;
  }
  // Centring the largest square keeps the outlines undistorted in a box that is not square: a 30 ×
  // 20 box draws into a 20 × 20 square starting at x = 5.
  const qreal side = std::min(box.width(), box.height());
  const QRectF square(box.center().x() - side / 2.0, box.center().y() - side / 2.0, side, side);
  QTransform toBox;
  toBox.translate(square.left(), square.top());
  // The translation followed by the scale maps unit point (x, y) to (left + x × side, top + y ×
  // side). Mapping the paths instead of transforming the painter keeps the pen width in pixels.
  toBox.scale(side, side);
  const auto mapped = [&toBox](const QPainterPath& path) { return toBox.map(path); };

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is never thinner than one pixel: a 10-pixel square at regular weight would give 0.9
  // and gets 1.
  const QPen pen(colour, std::max(1.0, side * strokeFactor(weight)), Qt::SolidLine, Qt::RoundCap,
                 Qt::RoundJoin);
  const auto stroke = [&](const QPainterPath& path) {
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(mapped(path));
  };
  const auto fill = [&](const QPainterPath& path) {
    painter.setPen(pen);  // the same outline, so filled and outlined forms match in size
    painter.setBrush(colour);
    painter.drawPath(mapped(path));
  };
  switch (symbol) {
    case Symbol::shield: stroke(shieldOutline()); break;
    case Symbol::shieldFill: fill(shieldOutline()); break;
    case Symbol::power: stroke(powerGlyph()); break;
    case Symbol::chevronLeft: stroke(chevronLeftGlyph()); break;
    case Symbol::lock:
      stroke(lockShackle());
      stroke(lockBody());
      break;
    case Symbol::lockFill:
      stroke(lockShackle());
      fill(lockBody());
      break;
    case Symbol::arrowClockwise:
      stroke(clockwiseArc());
      fill(clockwiseHead());
      break;
    case Symbol::boltFill: fill(boltGlyph()); break;
    case Symbol::rectanglePortraitAndArrowRight: stroke(doorAndArrowGlyph()); break;
    // Drawn before the square is computed; listed only so the switch names every enumerator.
    case Symbol::checkmark: break;
  }
  // Undoes the pen, brush and antialiasing set above, so the caller's painter state is unchanged.
  painter.restore();
}

void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& colour) {
  QPainterPath path;
  // Fractions of the box's own width and height rather than of a square, so the tick stretches
  // with a box that is not square.
  path.moveTo(box.left() + 0.15 * box.width(), box.top() + 0.55 * box.height());
  path.lineTo(box.left() + 0.40 * box.width(), box.top() + 0.80 * box.height());
  path.lineTo(box.left() + 0.85 * box.width(), box.top() + 0.22 * box.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // The width is a quarter of the box's width over two, and never below 1.5: a 16-pixel box gives
  // 2.
  painter.setPen(QPen(colour, std::max(1.5, box.width() / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

QIcon symbolIcon(Symbol symbol, const QColor& colour) {
  QIcon icon;
  // One pixmap per size lets QIcon choose a drawing made at that size instead of scaling a single
  // one; the transparent fill leaves the space around the symbol see-through.
  for (int side : {16, 18, 22, 32, 44, 64}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    drawSymbol(painter, symbol, QRectF(0, 0, side, side), colour);
    // Painting is finished before the pixmap is added to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// ---- SymbolView ----

SymbolView::SymbolView(Symbol symbol, qreal points, const QColor& colour, QWidget* parent, QFont::Weight weight)
    : QWidget(parent), m_symbol(symbol), m_colour(colour), m_weight(weight) {
  // symbolSide already rounds up, so the cast drops no fraction.
  const int side = static_cast<int>(symbolSide(points));
  setFixedSize(side, side);
  // Clicks pass through to the widget beneath, such as a button that holds the symbol.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(Symbol symbol) {
  // Setting the same symbol again schedules no repaint; setColour does the same for an equal
  // colour.
  if (symbol == m_symbol) return;
  m_symbol = symbol;
  update();
}

void SymbolView::setColour(const QColor& colour) {
  if (colour == m_colour) return;
  m_colour = colour;
  update();
}

void SymbolView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  drawSymbol(painter, m_symbol, QRectF(rect()), m_colour, m_weight);
}

// ---- CheckmarkIcon ----

CheckmarkIcon::CheckmarkIcon(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }

void CheckmarkIcon::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // The colour is read from the palette on each paint, so a palette change is picked up at the
  // next repaint.
  drawCheckmark(painter, QRectF(rect()), palette().color(foregroundRole()));
}

}  // namespace quillvane::app
