// The menu-bar extra: a tray icon ("shield", or "shield.fill" while
// connected) whose click drops down a panel holding MenuBarView. Where the
// desktop has no tray the extra stays hidden and says so.
#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

#include "ui/Symbols.hpp"

class QSystemTrayIcon;

namespace quillvane::app {

class AppViewModel;
class LanguageManager;
class MenuBarView;

// The panel window: borderless, closing when the user clicks elsewhere,
// exactly as large as the view it holds.
class MenuBarPanel final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MenuBarPanel)

 public:
  MenuBarPanel(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  MenuBarView* view() const { return m_view; }

  // Shows the panel under (or above) the icon's area, inside its screen.
  void showAt(const QRect& iconArea);

 private:
  MenuBarView* m_view;
};

class MenuBarExtra final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MenuBarExtra)

 public:
  // `trayAvailable` says whether the desktop has a tray to put the icon in.
  MenuBarExtra(AppViewModel& vm, LanguageManager& lm, bool trayAvailable, QObject* parent = nullptr);
  ~MenuBarExtra() override;

  bool isAvailable() const { return m_tray != nullptr; }
  // The symbol the icon shows now.
  Symbol iconSymbol() const { return m_symbol; }
  MenuBarPanel& panel() { return m_panel; }

  // Opens the panel at the icon, or closes it when it is open.
  void togglePanel();

 private:
  void redraw();

  AppViewModel& m_vm;
  MenuBarPanel m_panel;
  QSystemTrayIcon* m_tray = nullptr;
  Symbol m_symbol = Symbol::shield;
};

}  // namespace quillvane::app
