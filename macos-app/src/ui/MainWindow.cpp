#include "ui/MainWindow.hpp"

#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/DarkScheme.hpp"
#include "ui/RootView.hpp"
#include "ui/Theme.hpp"
#include "ui/window_chrome.hpp"

namespace quillvane::app {

MainWindow::MainWindow(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_root(new RootView(vm, lm, this)) {
  setObjectName(QStringLiteral("main"));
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

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) emit contentShown();
}

}  // namespace quillvane::app
