// Small vector icons of our own standing in for the system's named symbols.
// Each is drawn from painter paths into a square box, so it stays sharp at
// any size and takes any colour; the names are the ones the layouts use.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace quillvane::app {

enum class Symbol {
  checkmark,
  shield,
  shieldFill,
  power,
  chevronLeft,
  lock,
  lockFill,
  arrowClockwise,
  boltFill,
  rectanglePortraitAndArrowRight,
};

// The symbol's name as the platform's symbol set spells it ("shield.fill").
QString symbolName(Symbol symbol);

// The side of the square box a symbol takes beside text of `points` size.
qreal symbolSide(qreal points);

// Draws `symbol` into `box` in `colour`; `weight` thickens the strokes as a
// font weight would (regular, semibold, bold).
void drawSymbol(QPainter& painter, Symbol symbol, const QRectF& box, const QColor& colour,
                QFont::Weight weight = QFont::Normal);

// The "checkmark" symbol drawn into `box`.
void drawCheckmark(QPainter& painter, const QRectF& box, const QColor& colour);

// An icon with the symbol drawn at the usual icon sizes.
QIcon symbolIcon(Symbol symbol, const QColor& colour);

// A fixed-size widget showing one symbol at a font size.
class SymbolView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SymbolView)

 public:
  SymbolView(Symbol symbol, qreal points, const QColor& colour, QWidget* parent = nullptr,
             QFont::Weight weight = QFont::Normal);

  Symbol symbol() const { return m_symbol; }
  void setSymbol(Symbol symbol);
  const QColor& colour() const { return m_colour; }
  void setColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Symbol m_symbol;
  QColor m_colour;
  QFont::Weight m_weight;
};

// A fixed-size widget showing one "checkmark" in its foreground colour.
class CheckmarkIcon final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CheckmarkIcon)

 public:
  explicit CheckmarkIcon(int side, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillvane::app
