// The main window's screen switch: exactly one of the login, registration
// and home screens, chosen by the view model's screen and built afresh on
// every switch (so a form shown again starts empty). A switch cross-fades
// over 0.2 s; the width stays 440 points.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include "model/ApiRecords.hpp"



namespace quillvane::app {

class AppViewModel;
class LanguageManager;

class RootView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RootView)

 public:
  static constexpr int kWidth = 440;
  static constexpr int kFadeMilliseconds = 200;

  RootView(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  // The screen on show and its view.
  Screen shownScreen() const { return m_shown; }
  QWidget* currentScreen() const { return m_current; }
  // The running cross-fade, if any.
  QVariantAnimation* fade() const { return m_fade; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* makeScreen(Screen screen);
  void showScreen(Screen screen);
  void startFade(const QPixmap& outgoing);
  void redraw();

  AppViewModel& m_vm;
  LanguageManager& m_lm;
  Screen m_shown;
  QWidget* m_current = nullptr;
  QPointer<QVariantAnimation> m_fade;
  // The last look of the outgoing screen, fading out over the new one.
  QPointer<QWidget> m_outgoing;
};

}  // namespace quillvane::app
