#include "ui/MenuBarExtra.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "model/AppViewModel.hpp"
#include "ui/DarkScheme.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

// The icon's colour: macOS takes the icon as a template (only its shape
// counts) and tints it for the menu bar; other trays show it as drawn, and
// most of them are dark.
QIcon trayIcon(Symbol symbol) {
  QIcon icon = symbolIcon(symbol, clrTextPrimary());
  icon.setIsMask(true);
  return icon;
}

}  // namespace

// ---- MenuBarPanel ----

MenuBarPanel::MenuBarPanel(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), m_view(new MenuBarView(vm, lm, this)) {
  setObjectName(QStringLiteral("menuBarPanel"));
  applyDarkScheme(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_view);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  // The panel goes away once the user picked something in it.
  connect(m_view, &MenuBarView::openMainWindowRequested, this, &QWidget::hide);
}

void MenuBarPanel::showAt(const QRect& iconArea) {
  adjustSize();
  const QPoint anchor = iconArea.isValid() ? iconArea.center() : QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(anchor);
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  const QRect free = screen ? screen->availableGeometry() : QRect(anchor, size());
  int x = anchor.x() - width() / 2;
  // Below the icon when it sits at the top of the screen, else above it.
  int y = iconArea.isValid() && iconArea.center().y() < free.center().y() ? iconArea.bottom() + 1
                                                                         : anchor.y() - height();
  x = std::clamp(x, free.left(), std::max(free.left(), free.right() - width() + 1));
  y = std::clamp(y, free.top(), std::max(free.top(), free.bottom() - height() + 1));
  move(x, y);
  show();
  raise();
  activateWindow();
}

// ---- MenuBarExtra ----

MenuBarExtra::MenuBarExtra(AppViewModel& vm, LanguageManager& lm, bool trayAvailable, QObject* parent)
    : QObject(parent), m_vm(vm), m_panel(vm, lm) {
  if (trayAvailable) {
    m_tray = new QSystemTrayIcon(this);
    m_tray->setToolTip(QStringLiteral("Quillvane"));
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePanel();
    });
  }
  connect(&m_vm, &AppViewModel::objectWillChange, this, &MenuBarExtra::redraw, Qt::QueuedConnection);
  redraw();
  if (m_tray) m_tray->show();
}

MenuBarExtra::~MenuBarExtra() = default;

void MenuBarExtra::togglePanel() {
  if (m_panel.isVisible()) {
    m_panel.hide();
    return;
  }
  m_panel.showAt(m_tray ? m_tray->geometry() : QRect());
}

void MenuBarExtra::redraw() {
  const Symbol symbol = m_vm.isConnected() ? Symbol::shieldFill : Symbol::shield;
  if (m_tray && (symbol != m_symbol || m_tray->icon().isNull())) m_tray->setIcon(trayIcon(symbol));
  m_symbol = symbol;
}

}  // namespace quillvane::app
