/*
 * Checks the palette, the gradients, the card background and the logo by reading values and
 * rendered pixels. Each of the twelve colours must be an opaque colour with an RGB spec, and the
 * same object must come back on every call. The gradients are checked for their end points and
 * stops, the card background for a border that straddles the content edge and corners of one
 * radius at two sizes, and cardStyle for wrapping a widget without resizing it. LogoView's
 * measures scale with its size while its shadow stays fixed, and the last test saves a screenshot
 * only when QV_SCREENSHOT_DIR is set.
 */
#include <QImage>
#include <QApplication>
#include <QBoxLayout>
#include <QLayout>
#include <QPainter>

#include <gtest/gtest.h>

#include "ui/Theme.hpp"

namespace quillvane::app {
namespace {

TEST(Theme, TwelveColoursAreTheExactOpaqueSrgbValues) {
  struct Case {
    const char* name;
    // Bound to the reference each function returns, so the address check at the end can compare
    // objects rather than values.
    const QColor& colour;
    QRgb rgb;
  };
  const Case cases[] = {
      {"clrBgDeep", clrBgDeep(), 0x080B18},        {"clrBgSurface", clrBgSurface(), 0x0F1225},
      {"clrBgCard", clrBgCard(), 0x161929},        {"clrBgCardBorder", clrBgCardBorder(), 0x252848},
      {"clrPrimary", clrPrimary(), 0x6366F1},      {"clrPrimaryDim", clrPrimaryDim(), 0x3D3F8E},
      {"clrConnected", clrConnected(), 0x10B981},  {"clrError", clrError(), 0xEF4444},
      {"clrWarning", clrWarning(), 0xF59E0B},      {"clrTextPrimary", clrTextPrimary(), 0xE8EAF6},
      {"clrTextSecondary", clrTextSecondary(), 0x9094B8}, {"clrTextDim", clrTextDim(), 0x4A4E70},
  };
  for (const Case& c : cases) {
    // The expected value is the listed RGB with alpha forced to 255, so any translucency fails the
    // check.
    EXPECT_EQ(c.colour.rgba(), qRgba(qRed(c.rgb), qGreen(c.rgb), qBlue(c.rgb), 255)) << c.name;
    EXPECT_EQ(c.colour.spec(), QColor::Rgb) << c.name;
  }
  // Equal addresses show that each call returns the same shared colour object.
  EXPECT_EQ(&clrPrimary(), &clrPrimary()) << "created once";
}

TEST(Theme, GradientsRunTheirWaysThroughTheirColours) {
  const QRectF area(0, 0, 400, 600);
  const QLinearGradient auth = authBackgroundGradient(area);
  // For a 400 by 600 area the background runs straight down the centre line, from (200, 0) to
  // (200, 600).
  EXPECT_EQ(auth.start(), QPointF(200, 0));
  EXPECT_EQ(auth.finalStop(), QPointF(200, 600));
  const QGradientStops stops = auth.stops();
  ASSERT_EQ(stops.size(), 3);
  EXPECT_EQ(stops[0], QGradientStop(0.0, QColor(0x0A, 0x0D, 0x1F)));
  EXPECT_EQ(stops[1], QGradientStop(0.5, clrBgDeep()));
  EXPECT_EQ(stops[2], QGradientStop(1.0, QColor(0x08, 0x09, 0x1A)));

  const QLinearGradient logo = logoGradient(QRectF(10, 10, 64, 64));
  EXPECT_EQ(logo.start(), QPointF(10, 10));
  // The logo runs along the diagonal, from the top-left corner to 10 + 64 = 74 on both axes.
  EXPECT_EQ(logo.finalStop(), QPointF(74, 74));
  ASSERT_EQ(logo.stops().size(), 2);
  EXPECT_EQ(logo.stops()[0].second, clrPrimary());
  EXPECT_EQ(logo.stops()[1].second, QColor(0x81, 0x8C, 0xF8));
}

// Renders a card's background into an image with room around it.
QImage renderCard(const QRectF& content) {
  // There are 20 pixels of room past the content, so the outer half of the border is never
  // clipped: content of (10, 10, 60, 40) gives a 90 by 70 image.
  QImage image(static_cast<int>(content.right()) + 20, static_cast<int>(content.bottom()) + 20,
               QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  paintCardBackground(painter, content);
  return image;
}

TEST(Theme, CardHasTheSameCornersAndAHalfOutsideBorderAtAnySize) {
  for (const QRectF content : {QRectF(10, 10, 60, 40), QRectF(10, 10, 300, 200)}) {
    const QImage image = renderCard(content);
    const int midX = static_cast<int>(content.center().x());
    const int midY = static_cast<int>(content.center().y());
    EXPECT_EQ(image.pixelColor(midX, midY), clrBgCard()) << "fill";
    // The border straddles the top edge at y = 10: half inside, half outside.
    EXPECT_GT(image.pixelColor(midX, 9).alpha(), 0) << "outer half of the border";
    EXPECT_EQ(image.pixelColor(midX, 8).alpha(), 0) << "nothing further out";
    // Corners are rounded with the same radius whatever the size.
    EXPECT_EQ(image.pixelColor(11, 11).alpha(), 0) << "corner cut";
    // At x = 26, 16 pixels in from the left edge, the border is solid at both card sizes, so the
    // corner radius does not grow with the card.
    EXPECT_EQ(image.pixelColor(10 + 16, 11).alpha(), 255) << "edge is straight after the corner";
  }
}

TEST(Theme, CardStyleWrapsTheContentWithoutChangingIt) {
  QWidget content;
  content.setFixedSize(120, 80);
  CardBackground* card = cardStyle(&content);
  card->show();
  card->adjustSize();
  card->layout()->activate();
  EXPECT_EQ(card->content(), &content);
  EXPECT_EQ(content.size(), QSize(120, 80));
  EXPECT_EQ(card->cardRect(), QRectF(content.geometry()));
  // The content lives on the stack, so it is taken off the card before the card is deleted;
  // otherwise Qt would delete it as a child.
  content.setParent(nullptr);
  delete card;
}

TEST(Theme, LogoScalesItsMeasuresButNotItsShadow) {
  struct Case {
    qreal size, radius, letter;
  };
  // The radius is 0.28 times the size and the letter 0.44 times: 72 gives 20.16 and 31.68, 64
  // gives 17.92 and 28.16.
  for (const Case c : {Case{72, 20.16, 31.68}, Case{64, 17.92, 28.16}}) {
    LogoView logo(c.size);
    EXPECT_DOUBLE_EQ(logo.cornerRadius(), c.radius);
    EXPECT_DOUBLE_EQ(logo.letterFontSize(), c.letter);
    EXPECT_EQ(logo.size(), QSize(static_cast<int>(c.size), static_cast<int>(c.size)));
  }
  EXPECT_DOUBLE_EQ(LogoView::kShadowBlur, 12.0);
  EXPECT_DOUBLE_EQ(LogoView::kShadowOffsetY, 4.0);
}

TEST(Theme, LogoDrawsAGradientSquareWithAWhiteLetter) {
  QImage image(72, 72, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    // The painter is scoped so that it ends before any pixel is read.
    LogoView::paintLogo(painter, QRectF(0, 0, 72, 72));
  }
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
  // This point is close to the gradient's primary-colour start.
  const QColor nearStart = image.pixelColor(18, 6);
  EXPECT_GT(nearStart.blue(), nearStart.red()) << "indigo gradient";
  int whitePixels = 0;
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 72; ++x) {
      const QColor p = image.pixelColor(x, y);
      if (p.red() > 240 && p.green() > 240 && p.blue() > 240) ++whitePixels;
    }
  }
  EXPECT_GT(whitePixels, 20) << "the letter";
}

// Saves a logo on a card when QV_SCREENSHOT_DIR names a directory.
TEST(Theme, Screenshots) {
  const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
  if (dir.isEmpty()) GTEST_SKIP() << "set QV_SCREENSHOT_DIR to save screenshots";
  QWidget window;
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, clrBgDeep());
  window.setPalette(palette);
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(40, 40, 40, 40);
  auto* inner = new QWidget;
  auto* innerLayout = new QHBoxLayout(inner);
  innerLayout->setContentsMargins(24, 24, 24, 24);
  innerLayout->addWidget(new LogoView(72));
  innerLayout->addWidget(new LogoView(64));
  layout->addWidget(cardStyle(inner));
  window.show();
  // Processing events first lets the layouts and painting run, so the grab is not blank.
  QApplication::processEvents();
  EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/theme-card-logo.png")));
}

}  // namespace
}  // namespace quillvane::app
