// The panel that drops down from the menu-bar icon: connection status with a
// coloured dot, the connected node, one connect/disconnect button while
// signed in (and a disconnect button whenever connected), a way back to the
// main window, and quit. It reads the same view
// model and language store as the main window and keeps no state.
#pragma once

#include <QWidget>

class QLabel;

namespace quillvane::app {

class AppViewModel;
class FilledButton;
class LanguageManager;
class SymbolButton;
class TextButton;

// The small round status mark: clrConnected or clrTextDim.
class StatusDot final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(StatusDot)

 public:
  static constexpr int kSide = 8;

  explicit StatusDot(QWidget* parent = nullptr);

  const QColor& colour() const { return m_colour; }
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_colour;
};

class MenuBarView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(MenuBarView)

 public:
  static constexpr int kWidth = 240;

  MenuBarView(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

 signals:
  // "Open Quillvane": show the main window again and bring the app forward.
  void openMainWindowRequested();
  // The quit button: end the app at once, leaving any engine running.
  void quitRequested();
  // The content's height changed (the window holding the panel follows).
  void heightChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void buildLayout();
  // Reads the view model and the language store again.
  void redraw();
  void pressConnect();
  void fitHeight();

  AppViewModel& m_vm;
  LanguageManager& m_lm;

  StatusDot* m_dot = nullptr;
  QLabel* m_status = nullptr;
  QLabel* m_node = nullptr;
  FilledButton* m_connect = nullptr;
  TextButton* m_open = nullptr;
  SymbolButton* m_quit = nullptr;
};

}  // namespace quillvane::app
