#include "ui/MainWindow.hpp"

#include <QEvent>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/DarkScheme.hpp"
#include "ui/RootView.hpp"
#include "ui/Theme.hpp"
#include "ui/window_chrome.hpp"

namespace quillvane::app {

MainWindow::MainWindow(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_root(new RootView(vm, lm, this)) {
  setObjectName(QStringLiteral("main"));
  // The width is fixed: no maximise button (nor zoom or full screen), which
  // would stretch the window around content that cannot follow.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QStringLiteral("Quillvane"));
  applyDarkScheme(*this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_root);
  setFixedWidth(RootView::kWidth);  // the user can change the height only
  resize(RootView::kWidth, kDefaultHeight);
  hideTitleBar(*this);
}

void MainWindow::bringToFront() {
  show();
  setWindowState(windowState() & ~Qt::WindowMinimized);
  raise();
  activateWindow();
  activateApplication();
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  // A window manager may maximise all the same (a double click on the title
  // bar): back to the fixed width, once this change has been handled.
  if ((windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0) {
    QTimer::singleShot(0, this, [this] {
      setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen));
    });
  }
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) emit contentShown();
}

}  // namespace quillvane::app
