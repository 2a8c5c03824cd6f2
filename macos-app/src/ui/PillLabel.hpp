// A short text on a tinted rounded shape: the subscription badge, the
// offline badge and the latency label. The text and the fill share one
// colour; the fill is that colour at a fraction of its opacity.
#pragma once

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>
#include <QWidget>

#include <optional>

namespace quillvane::app {

class PillLabel final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PillLabel)

 public:
  struct Look {
    qreal points;
    QFont::Weight weight;
    QMargins padding;
    qreal fillOpacity;
    // Corner radius; none means a capsule (half the height).
    std::optional<qreal> cornerRadius;
  };

  explicit PillLabel(Look look, QWidget* parent = nullptr);

  const QString& text() const { return m_text; }
  void setText(const QString& text);
  const QColor& colour() const { return m_colour; }
  void setColour(const QColor& colour);
  // The colour of the shape behind the text.
  QColor fill() const;
  qreal cornerRadius() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look m_look;
  QString m_text;
  QColor m_colour;
};

}  // namespace quillvane::app
