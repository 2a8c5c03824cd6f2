// The main window "Quillvane": the screen switch on clrBgDeep, 440 points
// wide (it cannot be maximised), 680 high at first, dark whatever the
// system's setting. Closing it only hides it; the app lives on in the menu
// bar.
#pragma once

#include <QWidget>

namespace quillvane::app {

class AppViewModel;
class LanguageManager;
class RootView;

class MainWindow final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MainWindow)

 public:
  static constexpr int kDefaultHeight = 680;

  MainWindow(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  RootView* rootView() const { return m_root; }

  // Shows the window (again) and brings it in front of other applications'
  // windows.
  void bringToFront();

 signals:
  // The content was put on show: at the first show and at every reopening
  // after a close (not when the system merely restores a minimised window).
  void contentShown();

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  RootView* m_root;
};

}  // namespace quillvane::app
