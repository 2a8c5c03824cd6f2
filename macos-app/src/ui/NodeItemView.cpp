/*
 * Builds and paints one node row as a button: a flag cell with a selection ring, the name with an
 * offline badge, a load bar with its percentage, and a latency pill above a probe button. The row
 * keeps only its node record. Selection, latency results and probing state are read from the view
 * model on every redraw, looked up by the node's id. A click on the row asks the view model to
 * select the node, and the probe button asks it to probe. The flag cell and the load bar ignore
 * the mouse, so clicks on them still reach the row.
 */
#include "ui/NodeItemView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/PillLabel.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

namespace {

// A stored latency of -1 marks a failed probe; it is shown as the "timeout" text in the error
// colour instead of a number.
constexpr qint64 kFailedProbe = -1;
constexpr qreal kFlagPoints = 24.0;
constexpr qreal kMarkSide = 12.0;
constexpr qreal kMarkLine = 1.5;
// Moves the selection ring 2 points past the flag's bottom-right corner, so it overlaps the corner
// instead of sitting inside the glyph.
constexpr qreal kMarkShift = 2.0;
constexpr qreal kBoltPoints = 12.0;
constexpr int kPingButtonSide = 20;
// A small spinner is half the regular one; the probe button shows it at 0.6.
constexpr qreal kPingSpinnerScale = 0.5 * 0.6;
// The bar paints with half of this, 2, as its corner radius, which gives both ends a round cap.
constexpr int kLoadBarHeight = 4;

}  // namespace

// Anything above 100 also lands in clrError, while the bar itself is clamped to full.
QColor loadColour(qint64 loadPercent) {
  if (loadPercent <= 49) return clrConnected();
  if (loadPercent <= 74) return clrWarning();
  return clrError();
}

QColor pingColour(qint64 milliseconds) {
  // This check must come first: -1 is also under 100 and would otherwise take clrConnected.
  if (milliseconds == kFailedProbe) return clrError();
  if (milliseconds < 100) return clrConnected();
  if (milliseconds < 200) return clrWarning();
  return clrError();
}

// The flag with the selection mark over its lower right corner.
class NodeItemView::FlagCell final : public QWidget {
 public:
  // The cell is 36 wide and at least 36 tall. Because it ignores the mouse, a click on the flag
  // still selects the row.
  explicit FlagCell(QWidget* parent) : QWidget(parent) {
    setFont(systemFont(kFlagPoints));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedWidth(kFlagCellWidth);
    setMinimumHeight(kFlagCellWidth);
  }

  void show(const QString& flag, bool selected) {
    m_flag = flag;
    m_selected = selected;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QFontMetricsF metrics(font());
    const QSizeF flagSize(metrics.horizontalAdvance(m_flag), metrics.height());
    // The flag text is centred by measuring its advance and line height, so the ring can be placed
    // against the glyph's own box rather than the cell's.
    const QRectF flagRect(QPointF((width() - flagSize.width()) / 2.0, (height() - flagSize.height()) / 2.0),
                          flagSize);
    painter.setFont(font());
    painter.setPen(clrTextPrimary());
    painter.drawText(flagRect, Qt::AlignCenter, m_flag);
    // Bottom-right corners aligned, then moved 2 right and 2 down.
    const QRectF mark(flagRect.right() - kMarkSide + kMarkShift, flagRect.bottom() - kMarkSide + kMarkShift,
                      kMarkSide, kMarkSide);
    // The stroke is inset by half the 1.5 line width so the pen's outer edge stays inside the 12
    // by 12 mark.
    const QRectF stroke = mark.adjusted(kMarkLine / 2, kMarkLine / 2, -kMarkLine / 2, -kMarkLine / 2);
    painter.setPen(QPen(m_selected ? clrPrimary() : clrTextDim(), kMarkLine));
    // A selected node gets a filled primary dot; an unselected one gets only a dim outline.
    painter.setBrush(m_selected ? QBrush(clrPrimary()) : Qt::NoBrush);
    painter.drawEllipse(stroke);
  }

 private:
  QString m_flag;
  bool m_selected = false;
};

// A linear bar of the load out of 100.
class NodeItemView::LoadBar final : public QWidget {
 public:
  explicit LoadBar(QWidget* parent) : QWidget(parent) {
    setFixedSize(kLoadBarWidth, kLoadBarHeight);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void show(qint64 percent, const QColor& colour) {
    // For example, 42 becomes 0.42, 130 becomes 1.0 and -5 becomes 0.0.
    m_fraction = std::clamp(static_cast<qreal>(percent) / 100.0, 0.0, 1.0);
    m_colour = colour;
    update();
  }

  const QColor& colour() const { return m_colour; }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(track, clrBgCardBorder());
    // At zero only the track is drawn.
    if (m_fraction <= 0.0) return;
    QPainterPath bar;
    // The fill uses the same radius as the track so their left ends match; at 0.42 of 80 it is
    // 33.6 wide.
    bar.addRoundedRect(QRectF(0, 0, width() * m_fraction, height()), radius, radius);
    painter.fillPath(bar, m_colour);
  }

 private:
  qreal m_fraction = 0.0;
  QColor m_colour;
};

// The probe button: a bolt, or a small spinner while the node is probed.
class NodeItemView::PingButton final : public QAbstractButton {
 public:
  explicit PingButton(QWidget* parent)
      : QAbstractButton(parent), m_spinner(new ActivityIndicator(kPingSpinnerScale, clrTextSecondary(), this)) {
    setFixedSize(kPingButtonSide, kPingButtonSide);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("pingButton"));
    // The spinner is a child widget scaled to 0.3 of the regular one, centred in the 20 by 20
    // button by its own size.
    m_spinner->move((kPingButtonSide - m_spinner->width()) / 2, (kPingButtonSide - m_spinner->height()) / 2);
    m_spinner->hide();
  }

  void setPinging(bool pinging) {
    // Disabling the button blocks clicks while a probe runs, and the spinner takes the bolt's
    // place.
    setEnabled(!pinging);
    m_spinner->setVisible(pinging);
    update();
  }

  ActivityIndicator* spinner() const { return m_spinner; }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    // While the spinner shows, the bolt is not painted, so only the spinner is seen.
    if (m_spinner->isVisible()) return;
    QPainter painter(this);
    const qreal side = symbolSide(kBoltPoints);
    const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    drawSymbol(painter, Symbol::boltFill, box, clrTextSecondary());
  }

 private:
  ActivityIndicator* m_spinner;
};

NodeItemView::NodeItemView(NodeInfo node, AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QAbstractButton(parent), m_node(std::move(node)), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("NodeItemView"));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 16, 12);
  row->setSpacing(12);

  m_flag = new FlagCell(this);
  row->addWidget(m_flag, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  auto* nameLine = new QHBoxLayout();
  nameLine->setSpacing(6);
  m_name = elidedTextLabel(14.0, QFont::Medium, clrTextPrimary(), this);
  m_name->setObjectName(QStringLiteral("nodeName"));
  nameLine->addWidget(m_name, 0, Qt::AlignVCenter);
  // The offline badge is a capsule with no corner radius, tinted at 15 %. Its colour never
  // changes, so it is set once here.
  m_offline = new PillLabel({10.0, QFont::DemiBold, QMargins(6, 2, 6, 2), 0.15, std::nullopt}, this);
  m_offline->setObjectName(QStringLiteral("offlineBadge"));
  m_offline->setColour(clrError());
  nameLine->addWidget(m_offline, 0, Qt::AlignVCenter);
  nameLine->addStretch(1);
  texts->addLayout(nameLine);
  auto* loadLine = new QHBoxLayout();
  loadLine->setSpacing(6);
  m_loadBar = new LoadBar(this);
  loadLine->addWidget(m_loadBar, 0, Qt::AlignVCenter);
  m_loadText = textLabel(11.0, QFont::Normal, clrTextDim(), this);
  m_loadText->setObjectName(QStringLiteral("loadText"));
  loadLine->addWidget(m_loadText, 0, Qt::AlignVCenter);
  loadLine->addStretch(1);
  texts->addLayout(loadLine);
  row->addLayout(texts, 0);

  // This stretch pushes the latency column to the right edge of the row.
  row->addStretch(1);

  auto* latency = new QVBoxLayout();
  latency->setSpacing(4);
  // The latency pill has a fixed corner radius of 4 and a 12 % tint. Its colour is set per result
  // in redraw.
  m_latency = new PillLabel({11.0, QFont::Medium, QMargins(6, 2, 6, 2), 0.12, 4.0}, this);
  m_latency->setObjectName(QStringLiteral("latencyLabel"));
  latency->addWidget(m_latency, 0, Qt::AlignHCenter);
  m_pingButton = new PingButton(this);
  latency->addWidget(m_pingButton, 0, Qt::AlignHCenter);
  row->addLayout(latency, 0);

  // The whole row selects; the probe button is its own button inside it.
  connect(this, &QAbstractButton::clicked, this, [this] { m_vm.setSelectedNode(m_node); });
  // The lambdas read m_node through this, so after setNode a selection or probe uses the newer
  // record.
  connect(m_pingButton, &QAbstractButton::clicked, this, [this] { m_vm.pingNode(m_node); });

  // Redraw is handed to redrawOnChange with both stores, then run once so the row is filled before
  // any change arrives.
  redrawOnChange(*this, &m_vm, &m_lm, [this] { redraw(); });
  redraw();
}

void NodeItemView::setNode(NodeInfo node) {
  m_node = std::move(node);
  redraw();
}

bool NodeItemView::isSelected() const {
  const auto& selected = m_vm.selectedNode();
  // Only the ids are compared, so a newer record of the same node still counts as selected.
  return selected && selected->id == m_node.id;
}

std::optional<qint64> NodeItemView::pingMs() const {
  const auto found = m_vm.pingResults().constFind(m_node.id);
  // No entry means the node was never probed; redraw then hides the latency pill.
  if (found == m_vm.pingResults().constEnd()) return std::nullopt;
  return *found;
}

// A node missing from the map counts as not being probed.
bool NodeItemView::isPinging() const { return m_vm.pingingNodes().value(m_node.id, false); }

QWidget* NodeItemView::loadBar() const { return m_loadBar; }

QColor NodeItemView::loadBarColour() const { return m_loadBar->colour(); }

QAbstractButton* NodeItemView::pingButton() const { return m_pingButton; }

ActivityIndicator* NodeItemView::pingSpinner() const { return m_pingButton->spinner(); }

QColor NodeItemView::background() const {
  // The tint is primary at 5 % opacity.
  return isSelected() ? withOpacity(clrPrimary(), 0.05) : QColor(Qt::transparent);
}

void NodeItemView::redraw() {
  const bool selected = isSelected();
  m_flag->show(m_node.flagEmoji, selected);
  m_name->setText(m_node.name);
  // The badge text is translated again on every redraw, so a language change reaches it.
  m_offline->setText(m_lm.t(QStringLiteral("offline")));
  m_offline->setVisible(!m_node.isOnline());
  m_loadBar->show(m_node.loadPercent, loadColour(m_node.loadPercent));
  // For example, a load of 42 shows "42%" beside a bar filled to 0.42 in clrConnected.
  m_loadText->setText(QString::number(m_node.loadPercent) + QLatin1Char('%'));

  const auto ms = pingMs();
  // With no result the pill is hidden; it keeps its last text and colour, unseen.
  m_latency->setVisible(ms.has_value());
  if (ms) {
    // For example, 85 shows "85 ms" in clrConnected, 150 shows "150 ms" in clrWarning, and -1
    // shows the timeout text in clrError.
    m_latency->setText(*ms == kFailedProbe ? m_lm.t(QStringLiteral("timeout"))
                                           : QString::number(*ms) + QLatin1String(" ms"));
    m_latency->setColour(pingColour(*ms));
  }
  m_pingButton->setPinging(isPinging());
  update();
}

void NodeItemView::paintEvent(QPaintEvent* /*event*/) {
  // Unselected rows paint nothing, so the card behind them shows through.
  if (!isSelected()) return;
  QPainter(this).fillRect(rect(), background());
}

}  // namespace quillvane::app
