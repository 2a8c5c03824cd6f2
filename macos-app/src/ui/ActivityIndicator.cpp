/*
 * A repeating timer moves the bright spoke one place per tick and asks for a repaint; paintEvent
 * then draws each spoke with an opacity set by how far it trails that spoke. The timer runs only
 * between showEvent and hideEvent.
 */
#include "ui/ActivityIndicator.hpp"

#include <QPainter>
#include <QtMath>

namespace quillvane::app {

namespace {
constexpr int kTurnMilliseconds = 1000;
}  // namespace

ActivityIndicator::ActivityIndicator(qreal scale, const QColor& tint, QWidget* parent)
    : QWidget(parent), m_tint(tint) {
  // Rounded up so no spoke is clipped: at scale 0.8 the side is qCeil(25.6) = 26.
  const int side = qCeil(kRegularSide * scale);
  setFixedSize(side, side);
  // Clicks pass through to the widget underneath, such as the button the spinner sits on.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // 1000 / 12 gives 83 ms per step in integer division, so a full turn takes 996 ms.
  m_timer.setInterval(kTurnMilliseconds / kSpokes);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    m_step = (m_step + 1) % kSpokes;
    update();
  });
}

void ActivityIndicator::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = qMin(width(), height());
  const qreal outer = side / 2.0;
  const qreal inner = outer * 0.45;
  QPen pen(m_tint, qMax(1.5, side * 0.08), Qt::SolidLine, Qt::RoundCap);
  painter.translate(width() / 2.0, height() / 2.0);
  for (int i = 0; i < kSpokes; ++i) {
    // The spoke at the current step is brightest; the ones behind it fade.
    const int age = (m_step - i + kSpokes) % kSpokes;
    QColor colour = m_tint;
    // Age 0 gives opacity 1.0 and age 11 gives 0.25, falling evenly in between.
    colour.setAlphaF(static_cast<float>(1.0 - 0.75 * age / (kSpokes - 1)));
    pen.setColor(colour);
    painter.setPen(pen);
    painter.save();
    painter.rotate(360.0 * i / kSpokes);
    painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2.0));
    painter.restore();
  }
}

void ActivityIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  m_timer.stop();
}

}  // namespace quillvane::app
