#include "ui/QuillvaneMacApp.hpp"

#include <QApplication>

#include <cstdio>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/DarkScheme.hpp"
#include "ui/MainWindow.hpp"
#include "ui/MenuBarExtra.hpp"
#include "ui/MenuBarView.hpp"
#include "ui/RootView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

QuillvaneMacApp::QuillvaneMacApp(std::unique_ptr<AppViewModel> vm, bool trayAvailable)
    : m_vm(std::move(vm)), m_lm(LanguageManager::shared()) {
  // Dark and in the language's font everywhere, pop-ups and tooltips included.
  applyDarkSchemeToApp();
  applyInterfaceFont(m_lm.language());
  // Queued: the language has been switched when this runs.
  connect(&m_lm, &LanguageManager::objectWillChange, this, [this] { applyInterfaceFont(m_lm.language()); },
          Qt::QueuedConnection);
  m_window = std::make_unique<MainWindow>(*m_vm, m_lm);
  m_menuBar = std::make_unique<MenuBarExtra>(*m_vm, m_lm, trayAvailable);
  // With the icon in the menu bar a closed window only hides: the session
  // and a running connection stay, and the panel brings the window back.
  // Without it nothing could, so closing the window ends the app.
  QApplication::setQuitOnLastWindowClosed(!m_menuBar->isAvailable());
  if (!m_menuBar->isAvailable()) std::fprintf(stderr, "%s\n", kNoTrayNotice);
  wireMainWindow();
  wireMenuBar();
}

// The scenes go before the view model they show (members end in reverse
// order); nothing here stops a running engine.
QuillvaneMacApp::~QuillvaneMacApp() = default;

void QuillvaneMacApp::start() { m_window->show(); }

void QuillvaneMacApp::wireMainWindow() {
  AppViewModel* vm = m_vm.get();
  connect(m_window.get(), &MainWindow::contentShown, vm, [vm] { vm->tryAutoLogin(); });
}

void QuillvaneMacApp::wireMenuBar() {
  MenuBarView* view = m_menuBar->panel().view();
  connect(view, &MenuBarView::openMainWindowRequested, m_window.get(), &MainWindow::bringToFront);
  // Ends the app at once: no disconnect first, so an engine keeps running.
  connect(view, &MenuBarView::quitRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

}  // namespace quillvane::app
