/*
 * Three QAbstractButton subclasses that paint themselves entirely and take no keyboard focus.
 * FilledButton draws a rounded fill with a centred white text, or leaves the text out while
 * loading and lets its child ActivityIndicator, kept centred by resizeEvent, draw on top.
 * TextButton and SymbolButton size themselves from their font or symbol through sizeHint and keep
 * a fixed size policy. Clicks, checked state and signals come from QAbstractButton; only size and
 * painting are overridden.
 */
#include "ui/Buttons.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

#include "ui/ActivityIndicator.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

// Plain buttons take no keyboard focus: pressing one must not pull the caret
// out of the field being edited.
void makePlain(QAbstractButton& button) {
  button.setFocusPolicy(Qt::NoFocus);
  // Pointing-hand cursor signals that the text or symbol can be clicked.
  button.setCursor(Qt::PointingHandCursor);
}

// Rounded up so the last pixel of the text is never clipped.
int textWidth(const QFont& font, const QString& text) {
  // horizontalAdvance counts trailing blanks, which some texts carry as the
  // gap to the widget that follows them.
  return qCeil(QFontMetricsF(font).horizontalAdvance(text));
}

}  // namespace

// ---- FilledButton ----

FilledButton::FilledButton(Look look, QWidget* parent)
    : QAbstractButton(parent), m_look(look), m_fill(clrPrimary()),
      m_spinner(new ActivityIndicator(look.spinnerScale, Qt::white, this)) {
  makePlain(*this);
  setFont(systemFont(look.textPoints, QFont::DemiBold));
  // Expands sideways to fill its row, but its height is fixed at the look's height.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Hidden until setLoading(true); as a child widget it is drawn over the fill.
  m_spinner->hide();
}

void FilledButton::setFill(const QColor& fill) {
  // An unchanged colour triggers no repaint.
  if (fill == m_fill) return;
  m_fill = fill;
  update();
}

void FilledButton::setLoading(bool loading) {
  if (loading == m_loading) return;
  m_loading = loading;
  m_spinner->setVisible(loading);
  update();
}

QSize FilledButton::sizeHint() const {
  // At least as wide as the spinner, so the loading state never clips it even for a short text.
  return {qMax(textWidth(font(), text()), m_spinner->width()), m_look.height};
}

// The spinner's width is the least the button can shrink to.
QSize FilledButton::minimumSizeHint() const { return {m_spinner->width(), m_look.height}; }

void FilledButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(continuousRoundedRect(QRectF(rect()), m_look.cornerRadius), m_fill);
  // The fill is still painted, so the spinner appears on the coloured background.
  if (m_loading) return;  // the spinner child draws itself
  painter.setPen(Qt::white);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, text());
}

void FilledButton::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // Integer halves centre the spinner: a 100 by 44 button puts a 26-point spinner at (37, 9).
  m_spinner->move((width() - m_spinner->width()) / 2, (height() - m_spinner->height()) / 2);
}

// ---- TextButton ----

TextButton::TextButton(const QFont& font, const QColor& colour, QWidget* parent, std::optional<Leading> leading)
    : QAbstractButton(parent), m_colour(colour), m_leading(leading) {
  makePlain(*this);
  setFont(font);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TextButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  int width = textWidth(font(), text());
  // Line height rounded up; a leading symbol taller than this raises it below.
  int height = qCeil(metrics.height());
  if (m_leading) {
    // Truncated to whole points, matching the int arithmetic of the size hint.
    const int side = static_cast<int>(symbolSide(m_leading->points));
    width += side + m_leading->spacing;
    height = qMax(height, side);
  }
  return {width, height};
}

void TextButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  QRectF textArea(rect());
  if (m_leading) {
    const qreal side = symbolSide(m_leading->points);
    const QRectF box(0, (height() - side) / 2.0, side, side);
    drawSymbol(painter, m_leading->symbol, box, m_colour, m_leading->weight);
    // The text begins after the symbol and its spacing, matching the width added in sizeHint.
    textArea.setLeft(side + m_leading->spacing);
  }
  painter.setPen(m_colour);
  painter.setFont(font());
  painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- SymbolButton ----

SymbolButton::SymbolButton(Symbol symbol, qreal points, const QColor& colour, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_points(points), m_colour(colour) {
  makePlain(*this);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolButton::sizeHint() const {
  const int side = static_cast<int>(symbolSide(m_points));
  return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const qreal side = symbolSide(m_points);
  // The symbol box is centred in whatever size a layout gives the button.
  const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  drawSymbol(painter, m_symbol, box, m_colour);
}

}  // namespace quillvane::app
