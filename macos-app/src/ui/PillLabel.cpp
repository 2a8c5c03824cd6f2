/*
 * Draws a short text centred on a tinted rounded shape, with the widget sized to the text plus
 * padding. The Look passed at construction fixes the font, padding, tint strength and corner
 * style. setText and setColour do nothing when the value is unchanged, and only a text change asks
 * the layout for a new size.
 */
#include "ui/PillLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

PillLabel::PillLabel(Look look, QWidget* parent) : QWidget(parent), m_look(look), m_colour(clrTextPrimary()) {
  setFont(systemFont(look.points, look.weight));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PillLabel::setText(const QString& text) {
  // An unchanged text triggers neither a relayout nor a repaint.
  if (text == m_text) return;
  m_text = text;
  updateGeometry();
  update();
}

void PillLabel::setColour(const QColor& colour) {
  if (colour == m_colour) return;
  m_colour = colour;
  update();
}

QColor PillLabel::fill() const { return withOpacity(m_colour, m_look.fillOpacity); }

// With no radius set, the capsule radius follows the current height.
qreal PillLabel::cornerRadius() const { return m_look.cornerRadius.value_or(height() / 2.0); }

QSize PillLabel::sizeHint() const {
  const QFontMetricsF metrics(font());
  // For example, text 30.2 wide with left and right padding of 6 gives 31 + 12 = 43.
  const int width = qCeil(metrics.horizontalAdvance(m_text)) + m_look.padding.left() + m_look.padding.right();
  const int height = qCeil(metrics.height()) + m_look.padding.top() + m_look.padding.bottom();
  return {width, height};
}

void PillLabel::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QPainterPath shape;
  if (m_look.cornerRadius) {
    shape = continuousRoundedRect(QRectF(rect()), *m_look.cornerRadius);
  } else {
    // A capsule: the ends are half circles.
    shape.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
  // The fill is the text colour at the Look's fillOpacity.
  painter.fillPath(shape, fill());
  painter.setPen(m_colour);
  painter.setFont(font());
  painter.drawText(QRectF(rect()).marginsRemoved(QMarginsF(m_look.padding)), Qt::AlignCenter, m_text);
}

}  // namespace quillvane::app
