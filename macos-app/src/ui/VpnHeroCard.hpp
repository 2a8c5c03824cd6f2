// The connect card at the top of the home screen: a padlock in a tinted
// circle (with two pulsing circles around it while the tunnel is up), the
// status text, the selected node, the routing-mode switch and the Connect /
// Disconnect button. It holds no connection logic: it shows the view
// model's state, stores the routing mode and calls vpnConnect/vpnDisconnect.
#pragma once

#include <QVariantAnimation>
#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;

namespace quillvane::app {

class AppViewModel;
class FilledButton;
class LanguageManager;
class SegmentedControl;

class VpnHeroCard final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(VpnHeroCard)

 public:
  // ---- measures of the status graphic ----
  static constexpr int kGraphicHeight = 140;
  static constexpr qreal kCoreDiameter = 80.0;
  static constexpr qreal kInnerPulseDiameter = 100.0;
  static constexpr qreal kOuterPulseDiameter = 130.0;
  static constexpr qreal kLockPoints = 36.0;
  // ---- the pulse: a swing out to kPulsePeak and back takes 2.4 s ----
  static constexpr qreal kPulsePeak = 1.12;
  static constexpr int kPulseHalfSwingMs = 1200;
  static constexpr qreal kDisabledOpacity = 0.5;

  VpnHeroCard(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  qreal pulseScale() const { return m_pulseScale; }
  // The running swing, if any (tests move it through its timeline).
  QVariantAnimation* pulseAnimation() { return &m_pulse; }
  bool isPulsing() const { return m_pulse.state() == QAbstractAnimation::Running; }

  QWidget* statusGraphic() const;
  QLabel* statusLine() const { return m_status; }
  QLabel* nodeLine() const { return m_nodeLine; }
  SegmentedControl* modeSwitch() const { return m_modeSwitch; }
  // The switch's opacity: 1, or 0.5 while it is disabled.
  qreal modeSwitchOpacity() const;
  FilledButton* connectButton() const { return m_button; }

  // What the graphic draws now.
  bool showsPulseCircles() const;
  QColor coreColour() const;
  bool showsFilledLock() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class StatusGraphic;

  void redraw();
  void startPulse();
  void onPulseProgress(const QVariant& progress);
  void chooseMode(int segment);

  AppViewModel& m_vm;
  LanguageManager& m_lm;
  // The one value the card keeps: the pulse circles' scale.
  qreal m_pulseScale = 1.0;
  qreal m_pulseFrom = 1.0;
  QVariantAnimation m_pulse;
  // The last connection flag drawn, to see it turn false.
  bool m_drawnConnected = false;

  QWidget* m_graphicSlot;
  StatusGraphic* m_graphic;
  QLabel* m_status;
  QLabel* m_nodeLine;
  SegmentedControl* m_modeSwitch;
  QGraphicsOpacityEffect* m_modeOpacity;
  FilledButton* m_button;
};

}  // namespace quillvane::app
