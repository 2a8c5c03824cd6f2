/*
 * Draws the menu-bar panel's content: a status dot and text, the selected node, a connect or
 * disconnect button, and buttons to open the main window or quit. buildLayout creates the widgets
 * once; redraw runs at construction and after every queued change announcement of the view model
 * or the language store, sets colours, texts and visibility, then fitHeight sizes the view to its
 * wrapped texts and emits heightChanged. The connect button goes through toggleConnection, but off
 * the home screen only while connected. The open and quit buttons only pass their clicks on as
 * signals.
 */
#include "ui/MenuBarView.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/AuthPieces.hpp"
#include "ui/Buttons.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

namespace {

constexpr int kPadding = 14;
constexpr int kSpacing = 12;
constexpr int kRowSpacing = 8;

// A one-point line in clrBgCardBorder across the panel.
QWidget* makeDivider() {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("divider"));
  line->setFixedHeight(1);
  // Auto-fill paints the Window role over the whole line, and that role is set to the border
  // colour.
  line->setAutoFillBackground(true);
  QPalette palette = line->palette();
  palette.setColor(QPalette::Window, clrBgCardBorder());
  line->setPalette(palette);
  return line;
}

}  // namespace

// ---- StatusDot ----

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), m_colour(clrTextDim()) { setFixedSize(kSide, kSide); }

void StatusDot::setColour(const QColor& colour) {
  // redraw sets the colour on every change, so an unchanged colour skips the repaint.
  if (colour == m_colour) return;
  m_colour = colour;
  update();
}

void StatusDot::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(m_colour);
  // The ellipse fills the whole kSide square, which makes it a circle.
  painter.drawEllipse(QRectF(rect()));
}

// ---- MenuBarView ----

MenuBarView::MenuBarView(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("MenuBarView"));
  setFixedWidth(kWidth);
  buildLayout();
  connect(&m_vm, &AppViewModel::objectWillChange, this, &MenuBarView::redraw, Qt::QueuedConnection);
  connect(&m_lm, &LanguageManager::objectWillChange, this, &MenuBarView::redraw, Qt::QueuedConnection);
  redraw();
}

void MenuBarView::buildLayout() {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(kSpacing);

  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(kRowSpacing);
  m_dot = new StatusDot;
  m_dot->setObjectName(QStringLiteral("statusDot"));
  statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
  m_status = makeLabel(13, QFont::Normal, clrTextPrimary());
  m_status->setObjectName(QStringLiteral("statusLabel"));
  m_status->setWordWrap(true);  // a long status wraps inside the fixed width
  statusRow->addWidget(m_status, 1, Qt::AlignVCenter);
  column->addLayout(statusRow);

  m_node = makeLabel(12, QFont::Normal, clrTextSecondary());
  m_node->setObjectName(QStringLiteral("nodeLabel"));
  m_node->setWordWrap(true);
  m_node->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addWidget(m_node);

  column->addWidget(makeDivider());

  m_connect = new FilledButton(FilledButton::Look{32, 8.0, 13.0, 0.7});
  m_connect->setObjectName(QStringLiteral("connectButton"));
  // The panel's width less the padding on both sides, so the button spans the full inner row.
  m_connect->setFixedWidth(kWidth - 2 * kPadding);
  connect(m_connect, &QAbstractButton::clicked, this, &MenuBarView::pressConnect);
  column->addWidget(m_connect);

  auto* bottomRow = new QHBoxLayout;
  bottomRow->setSpacing(kRowSpacing);
  m_open = new TextButton(systemFont(12), clrTextSecondary());
  m_open->setObjectName(QStringLiteral("openButton"));
  m_open->setText(QStringLiteral("Open Quillvane"));  // fixed, the same in every language
  // Forwarded as a signal; the panel holding this view hides on it.
  connect(m_open, &QAbstractButton::clicked, this, &MenuBarView::openMainWindowRequested);
  bottomRow->addWidget(m_open, 0, Qt::AlignVCenter);
  bottomRow->addStretch(1);
  m_quit = new SymbolButton(Symbol::power, 12, clrTextSecondary());
  m_quit->setObjectName(QStringLiteral("quitButton"));
  m_quit->setToolTip(QStringLiteral("Quit Quillvane"));  // fixed, not translated
  connect(m_quit, &QAbstractButton::clicked, this, &MenuBarView::quitRequested);
  bottomRow->addWidget(m_quit, 0, Qt::AlignVCenter);
  column->addLayout(bottomRow);
}

void MenuBarView::redraw() {
  const bool connected = m_vm.isConnected();
  m_dot->setColour(connected ? clrConnected() : clrTextDim());
  m_status->setText(m_vm.vpnStatus());  // already in the language of its moment
  const std::optional<NodeInfo>& node = m_vm.selectedNode();
  // The node line shows only while connected with a node chosen; its text is still updated while
  // hidden, so it is current when it shows.
  m_node->setVisible(connected && node.has_value());
  if (node) m_node->setText(node->flagEmoji + QLatin1Char(' ') + node->name);

  // Off the home screen (the session ended under a live tunnel, or a connect
  // went on after Log out) the button is there only to stop the tunnel.
  m_connect->setVisible(m_vm.screen() == Screen::home || connected);
  m_connect->setFill(connected ? clrError() : clrPrimary());
  m_connect->setLoading(m_vm.isVpnLoading());
  // A running connect or disconnect disables the button, so a second press cannot start another
  // toggle.
  m_connect->setEnabled(!m_vm.isVpnLoading());
  m_connect->setText(m_lm.t(connected ? QStringLiteral("disconnect_button") : QStringLiteral("connect_button")));
  // Measured last, once every text and visibility for this redraw is set.
  fitHeight();
}

void MenuBarView::pressConnect() {
  // Decided by the state at the press; off the home screen never a connect.
  if (m_vm.screen() != Screen::home && !m_vm.isConnected()) return;
  toggleConnection(m_vm);
}

void MenuBarView::fitHeight() {
  // The width is fixed, so the height is what the wrapped texts need there.
  QLayout* column = layout();
  // Activating first makes the layout take in the texts just set before it is measured.
  column->activate();
  // With word-wrapped labels the layout reports height-for-width, giving the height at the fixed
  // width; otherwise its size hint's height is used.
  const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                                 : column->totalSizeHint().height();
  // The minimum is compared too, so a height that matches but is not yet fixed gets pinned;
  // heightChanged is emitted only when something changes.
  if (height != this->height() || minimumHeight() != height) {
    setFixedHeight(height);
    emit heightChanged();
  }
}

void MenuBarView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), clrBgCard());
}

}  // namespace quillvane::app
