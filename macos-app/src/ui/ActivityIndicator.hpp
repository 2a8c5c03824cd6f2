// A spinning activity indicator: twelve spokes whose brightness runs round
// once a second, drawn in one tint at a scale of the platform's regular size.
#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace quillvane::app {

class ActivityIndicator final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ActivityIndicator)

 public:
  // The side of the indicator at scale 1.
  static constexpr qreal kRegularSide = 32.0;
  static constexpr int kSpokes = 12;

  ActivityIndicator(qreal scale, const QColor& tint, QWidget* parent = nullptr);

  // True while the spokes turn (only while the indicator is on show).
  bool isSpinning() const { return m_timer.isActive(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor m_tint;
  QTimer m_timer;
  int m_step = 0;
};

}  // namespace quillvane::app
