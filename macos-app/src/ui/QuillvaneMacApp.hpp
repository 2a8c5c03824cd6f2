// The app's entry object: it owns the one view model and holds the one
// language store for the life of the process, builds the two scenes (the
// main window and the menu-bar extra) around them, and wires what no single
// view can do: the sign-in attempt when the window shows, reopening the
// window from the panel, and quitting. Every screen action calls the view
// model's operations itself. No view creates either object.
#pragma once

#include <QObject>

#include <memory>

namespace quillvane::app {

class AppViewModel;
class LanguageManager;
class MainWindow;
class MenuBarExtra;

class QuillvaneMacApp final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(QuillvaneMacApp)

 public:
  // Said once on standard error when the desktop has no tray.
  static constexpr const char* kNoTrayNotice =
      "Quillvane: this desktop has no system tray, so the menu-bar panel is not shown; "
      "closing the main window quits the app.";

  // Builds both scenes around `vm`; `trayAvailable` says whether the desktop
  // can show the menu-bar icon.
  QuillvaneMacApp(std::unique_ptr<AppViewModel> vm, bool trayAvailable);
  ~QuillvaneMacApp() override;

  // Shows the main window.
  void start();

  AppViewModel& vm() { return *m_vm; }
  LanguageManager& lm() { return m_lm; }
  MainWindow& mainWindow() { return *m_window; }
  MenuBarExtra& menuBar() { return *m_menuBar; }

 private:
  void wireMainWindow();
  void wireMenuBar();

  std::unique_ptr<AppViewModel> m_vm;
  LanguageManager& m_lm;
  std::unique_ptr<MainWindow> m_window;
  std::unique_ptr<MenuBarExtra> m_menuBar;
};

}  // namespace quillvane::app
