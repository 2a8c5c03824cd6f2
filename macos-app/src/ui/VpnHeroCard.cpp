/*
 * Builds the home screen's connect card. A column of graphic slot, status, node line, mode switch
 * and button sits inside cardStyle. StatusGraphic paints behind the slot and is kept on it through
 * an event filter. redraw, queued by redrawOnChange after any view-model or language announcement,
 * pushes connection, loading, node, mode and button state into the widgets. A looping
 * QVariantAnimation, started on show and stopped on hide or disconnection, drives m_pulseScale,
 * which the graphic reads when it paints. Picking a routing mode only writes QSettings.
 */
#include "ui/VpnHeroCard.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSettings>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "model/RoutingMode.hpp"
#include "ui/Buttons.hpp"
#include "ui/SegmentedControl.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

namespace {

// Indices of the two segments of the mode switch. Any routing mode other than smart maps to the
// safe segment.
constexpr int kSafeSegment = 0;
constexpr int kSmartSegment = 1;
// Room above and below the graphic's 140 points for the outer pulse circle
// at its largest (130 x 1.12 = 145.6), which is drawn there unclipped.
constexpr int kGraphicOverflow = 6;

// Each wrapped widget gets 20 points of inset on each side here, on top of the column's own
// 20-point margins.
QWidget* insetHorizontally(QWidget* child, int inset, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(inset, 0, inset, 0);
  layout->setSpacing(0);
  layout->addWidget(child);
  return box;
}

}  // namespace

// Draws the circles and the padlock, centred on the 140-point slot it lies
// over; taller than the slot so the largest pulse circle is not cut.
class VpnHeroCard::StatusGraphic final : public QWidget {
 public:
  // The graphic lets mouse events through to the widgets it overlaps. It is a sibling of the slot,
  // not managed by the layout, so its geometry is set by hand in eventFilter.
  StatusGraphic(const VpnHeroCard& card, QWidget* parent) : QWidget(parent), m_card(card) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("statusGraphic"));
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Its rect is the slot extended by kGraphicOverflow above and below, so this centre matches
    // the slot's centre.
    const QPointF centre = QRectF(rect()).center();
    const auto disc = [&](qreal diameter, const QColor& colour) {
      QPainterPath circle;
      circle.addEllipse(centre, diameter / 2.0, diameter / 2.0);
      painter.fillPath(circle, colour);
    };
    // Only the pulse discs scale; the core stays at 80. At the peak of 1.12 the inner disc is 112
    // wide and the outer 145.6.
    const qreal scale = m_card.pulseScale();
    if (m_card.showsPulseCircles()) {
      // The discs are painted from the pulse circles inward, so the core and then the padlock lie
      // on top.
      disc(kInnerPulseDiameter * scale, withOpacity(clrConnected(), 0.08));
      disc(kOuterPulseDiameter * scale, withOpacity(clrConnected(), 0.05));
    }
    disc(kCoreDiameter, m_card.coreColour());
    const qreal side = symbolSide(kLockPoints);
    const QRectF box(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side);
    const bool filled = m_card.showsFilledLock();
    drawSymbol(painter, filled ? Symbol::lockFill : Symbol::lock, box, filled ? clrConnected() : clrTextSecondary());
  }

 private:
  const VpnHeroCard& m_card;
};

VpnHeroCard::VpnHeroCard(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("VpnHeroCard"));
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(20);

  m_graphicSlot = new QWidget(content);
  m_graphicSlot->setFixedHeight(kGraphicHeight);
  // The slot is never narrower than the core disc.
  m_graphicSlot->setMinimumWidth(static_cast<int>(kCoreDiameter));
  // The card watches the slot's moves and resizes so the sibling graphic can follow it.
  m_graphicSlot->installEventFilter(this);
  column->addWidget(m_graphicSlot);
  m_graphic = new StatusGraphic(*this, content);
  // lower() keeps the graphic beneath the labels and controls that share its parent.
  m_graphic->lower();

  auto* statusBlock = new QVBoxLayout();
  statusBlock->setSpacing(6);
  m_status = textLabel(16.0, QFont::DemiBold, clrTextPrimary(), content);
  m_status->setObjectName(QStringLiteral("vpnStatus"));
  m_status->setAlignment(Qt::AlignHCenter);
  m_status->setWordWrap(true);
  statusBlock->addWidget(m_status);
  m_nodeLine = elidedTextLabel(13.0, QFont::Normal, clrTextSecondary(), content);
  m_nodeLine->setObjectName(QStringLiteral("selectedNode"));
  m_nodeLine->setAlignment(Qt::AlignHCenter);
  statusBlock->addWidget(m_nodeLine);
  column->addLayout(statusBlock);

  m_modeSwitch = new SegmentedControl(2, content);
  m_modeSwitch->setObjectName(QStringLiteral("routingMode"));
  m_modeOpacity = new QGraphicsOpacityEffect(m_modeSwitch);
  m_modeSwitch->setGraphicsEffect(m_modeOpacity);
  connect(m_modeSwitch, &SegmentedControl::segmentChosen, this, &VpnHeroCard::chooseMode);
  column->addWidget(insetHorizontally(m_modeSwitch, 20, content));

  m_button = new FilledButton({44, 10.0, 15.0, 0.8}, content);
  m_button->setObjectName(QStringLiteral("connectButton"));
  // The lambda calls toggleConnection at click time, so it reads the connection state of the
  // moment of the press.
  connect(m_button, &QAbstractButton::clicked, this, [this] { toggleConnection(m_vm); });
  column->addWidget(insetHorizontally(m_button, 20, content));

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(cardStyle(content, this));

  m_pulse.setStartValue(0.0);
  m_pulse.setEndValue(1.0);
  // One loop is the full 2400 ms swing out and back. A loop count of -1 repeats it until stop().
  m_pulse.setDuration(2 * kPulseHalfSwingMs);
  m_pulse.setLoopCount(-1);
  connect(&m_pulse, &QVariantAnimation::valueChanged, this, &VpnHeroCard::onPulseProgress);

  // Seeding from the view model means the first redraw only stops the pulse if the connection
  // really drops later.
  m_drawnConnected = m_vm.isConnected();
  redrawOnChange(*this, &m_vm, &m_lm, [this] { redraw(); });
  // The widgets are filled at once, without waiting for the first announcement.
  redraw();
}

QWidget* VpnHeroCard::statusGraphic() const { return m_graphic; }

qreal VpnHeroCard::modeSwitchOpacity() const { return m_modeOpacity->opacity(); }

// This and showsFilledLock read the view model directly, not m_drawnConnected, so the graphic's
// next paint reflects the current state.
bool VpnHeroCard::showsPulseCircles() const { return m_vm.isConnected(); }

QColor VpnHeroCard::coreColour() const {
  return m_vm.isConnected() ? withOpacity(clrConnected(), 0.15) : withOpacity(clrPrimary(), 0.10);
}

bool VpnHeroCard::showsFilledLock() const { return m_vm.isConnected(); }

void VpnHeroCard::redraw() {
  const bool connected = m_vm.isConnected();
  const bool loading = m_vm.isVpnLoading();
  if (m_drawnConnected && !connected) {
    // A disconnection ends the swing at once, without animation; a later
    // connection shows still circles until the card comes on screen anew.
    m_pulse.stop();
    // The scale goes back to 1 so that a later connection shows circles at their base size. The
    // pulse only restarts in showEvent.
    m_pulseScale = 1.0;
  }
  m_drawnConnected = connected;

  m_status->setText(m_vm.vpnStatus());
  setTextColour(*m_status, connected ? clrConnected() : clrTextPrimary());
  const auto& node = m_vm.selectedNode();
  m_nodeLine->setVisible(node.has_value());
  // The text is updated even while the line is hidden, and set to empty when no node is selected.
  m_nodeLine->setText(node ? node->flagEmoji + QLatin1Char(' ') + node->name : QString());

  m_modeSwitch->setTitle(kSafeSegment, m_lm.t(QStringLiteral("mode_safe")));
  m_modeSwitch->setTitle(kSmartSegment, m_lm.t(QStringLiteral("mode_smart")));
  m_modeSwitch->setSelectedIndex(m_vm.routingMode() == RoutingMode::smart ? kSmartSegment : kSafeSegment);
  // The switch is locked while connected or loading, because chooseMode only affects the next
  // connect.
  const bool locked = connected || loading;
  m_modeSwitch->setEnabled(!locked);
  m_modeOpacity->setOpacity(locked ? kDisabledOpacity : 1.0);

  m_button->setLoading(loading);
  // Disabled while loading, so presses cannot stack connect or disconnect calls.
  m_button->setEnabled(!loading);
  m_button->setFill(connected ? clrError() : clrPrimary());
  m_button->setText(m_lm.t(connected ? QStringLiteral("disconnect_button") : QStringLiteral("connect_button")));
  // The graphic reads the view model when it paints, so it only needs an update() here.
  m_graphic->update();
}

void VpnHeroCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The pulse starts on every show, even when disconnected. It then runs without repainting, since
  // onPulseProgress only repaints while the circles are shown.
  startPulse();
}

void VpnHeroCard::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Off screen: the swing holds its value and starts again from there when
  // the card comes back.
  m_pulse.stop();
}

bool VpnHeroCard::eventFilter(QObject* watched, QEvent* event) {
  // The slot and the graphic share a parent, so their coordinates match. A slot at (20, 20, w,
  // 140) puts the graphic at (20, 14, w, 152).
  if (watched == m_graphicSlot && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
    m_graphic->setGeometry(m_graphicSlot->geometry().adjusted(0, -kGraphicOverflow, 0, kGraphicOverflow));
  }
  return QWidget::eventFilter(watched, event);
}

void VpnHeroCard::startPulse() {
  // The swing restarts from the held scale rather than from 1, so it stays between that value and
  // kPulsePeak until a disconnection resets it.
  m_pulse.stop();
  m_pulseFrom = m_pulseScale;
  m_pulse.start();
}

void VpnHeroCard::onPulseProgress(const QVariant& progress) {
  // One loop is a swing out and back; each half eases in and out.
  const qreal t = progress.toReal();
  // The progress is folded into a triangle: t = 0.25 and t = 0.75 both give 0.5, and t = 1 gives
  // 0.
  const qreal half = t <= 0.5 ? 2.0 * t : 2.0 * (1.0 - t);
  static const QEasingCurve easing(QEasingCurve::InOutSine);
  // From a start of 1.0 at t = 0.25, InOutSine(0.5) is 0.5, giving a scale of 1.06.
  m_pulseScale = m_pulseFrom + (kPulsePeak - m_pulseFrom) * easing.valueForProgress(half);
  // The scale keeps advancing while disconnected; only the repaint is skipped.
  if (showsPulseCircles()) m_graphic->update();
}

void VpnHeroCard::chooseMode(int segment) {
  // Stored at once; the next connect reads it. A running tunnel keeps its mode.
  const RoutingMode mode = segment == kSmartSegment ? RoutingMode::smart : RoutingMode::safe;
  // The setting holds rawValue(mode) under kRoutingModeSettingsKey.
  QSettings().setValue(QLatin1String(kRoutingModeSettingsKey), rawValue(mode));
}

}  // namespace quillvane::app
