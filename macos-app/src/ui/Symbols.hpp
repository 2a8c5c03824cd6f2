// Small vector icons of our own standing in for the system's named symbols.
#pragma once

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

namespace quillvane::app {

// The "checkmark" symbol drawn into `box`.
void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& colour);

// A fixed-size widget showing one "checkmark".
class CheckmarkIcon final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CheckmarkIcon)

 public:
  explicit CheckmarkIcon(int side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillvane::app
