// Our stand-ins for the system symbols: every name is spelled as the layouts
// name it, every symbol draws inside its box, and a filled form covers more
// than its outline.
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "ui/Symbols.hpp"

namespace quillvane::app {
namespace {

struct Drawn {
  int inked = 0;
  bool insideBox = true;
};

Drawn draw(Symbol symbol) {
  QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  drawSymbol(painter, symbol, QRectF(8, 8, 32, 32), Qt::white);
  painter.end();
  Drawn drawn;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) < 128) continue;
      ++drawn.inked;
      if (x < 6 || x > 41 || y < 6 || y > 41) drawn.insideBox = false;  // a stroke's half-width of slack
    }
  }
  return drawn;
}

TEST(Symbols, EveryNameDrawsInsideItsBox) {
  const std::pair<Symbol, const char*> symbols[] = {
      {Symbol::checkmark, "checkmark"},
      {Symbol::shield, "shield"},
      {Symbol::shieldFill, "shield.fill"},
      {Symbol::power, "power"},
      {Symbol::chevronLeft, "chevron.left"},
      {Symbol::lock, "lock"},
      {Symbol::lockFill, "lock.fill"},
      {Symbol::arrowClockwise, "arrow.clockwise"},
      {Symbol::boltFill, "bolt.fill"},
      {Symbol::rectanglePortraitAndArrowRight, "rectangle.portrait.and.arrow.right"},
  };
  for (const auto& [symbol, name] : symbols) {
    SCOPED_TRACE(name);
    EXPECT_EQ(symbolName(symbol), QLatin1String(name));
    const Drawn drawn = draw(symbol);
    EXPECT_GT(drawn.inked, 20);
    EXPECT_TRUE(drawn.insideBox);
  }
}

TEST(Symbols, FilledFormsCoverMoreThanTheirOutlines) {
  EXPECT_GT(draw(Symbol::shieldFill).inked, 2 * draw(Symbol::shield).inked);
  EXPECT_GT(draw(Symbol::lockFill).inked, draw(Symbol::lock).inked);
}

TEST(Symbols, IconCarriesTheUsualSizes) {
  const QIcon icon = symbolIcon(Symbol::shield, Qt::black);
  EXPECT_FALSE(icon.isNull());
  EXPECT_TRUE(icon.availableSizes().contains(QSize(22, 22)));
}

}  // namespace
}  // namespace quillvane::app
