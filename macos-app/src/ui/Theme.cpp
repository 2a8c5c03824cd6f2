/*
 * Holds the shared palette as colours built on first use, the two gradients, fonts sized in
 * device-independent pixels and the interface font chosen by language. continuousRoundedRect
 * builds the corner shape that paintCardBackground fills and strokes. CardBackground paints that
 * shape behind one content widget with one pixel of room for the border, and LogoView fills it
 * with the logo gradient under a bold letter and a drop shadow. applyInterfaceFont changes the
 * application's font.
 */
#include "ui/Theme.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QtMath>

#include <algorithm>

namespace quillvane::app {

// Each colour is a function-local static: created once, thread-safe.
const QColor& clrBgDeep() { static const QColor c(8, 11, 24); return c; }
const QColor& clrBgSurface() { static const QColor c(15, 18, 37); return c; }
const QColor& clrBgCard() { static const QColor c(22, 25, 41); return c; }
const QColor& clrBgCardBorder() { static const QColor c(37, 40, 72); return c; }
const QColor& clrPrimary() { static const QColor c(99, 102, 241); return c; }
const QColor& clrPrimaryDim() { static const QColor c(61, 63, 142); return c; }
const QColor& clrConnected() { static const QColor c(16, 185, 129); return c; }
const QColor& clrError() { static const QColor c(239, 68, 68); return c; }
const QColor& clrWarning() { static const QColor c(245, 158, 11); return c; }
const QColor& clrTextPrimary() { static const QColor c(232, 234, 246); return c; }
const QColor& clrTextSecondary() { static const QColor c(144, 148, 184); return c; }
const QColor& clrTextDim() { static const QColor c(74, 78, 112); return c; }

QLinearGradient authBackgroundGradient(const QRectF& area) {
  // Both ends share the centre x, so the colour changes only with height.
  QLinearGradient g(area.center().x(), area.top(), area.center().x(), area.bottom());
  g.setColorAt(0.0, QColor(10, 13, 31));
  g.setColorAt(0.5, clrBgDeep());
  g.setColorAt(1.0, QColor(8, 9, 26));
  return g;
}

QLinearGradient logoGradient(const QRectF& square) {
  // Diagonal from the top-left to the bottom-right corner of `square`.
  QLinearGradient g(square.topLeft(), square.bottomRight());
  g.setColorAt(0.0, clrPrimary());
  g.setColorAt(1.0, QColor(129, 140, 248));
  return g;
}

QFont systemFont(qreal points, QFont::Weight weight) {
  QFont font = QGuiApplication::font();
  qreal dpi = 96.0;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
  // Qt turns points into pixels with the screen's logical DPI; scaling by 72 / dpi makes one
  // requested point one pixel. At 96 DPI, 17 points becomes 12.75 Qt points, which renders at 17
  // pixels. With no screen, 96 is assumed.
  font.setPointSizeF(points * 72.0 / dpi);
  font.setWeight(weight);
  // Everything else is left to the widget's (and so the application's) font.
  font.setResolveMask(QFont::SizeResolved | QFont::WeightResolved);
  return font;
}

QString interfaceFontFamily(AppLanguage language) {
  // The platform's own first (macOS), then the families Linux desktops carry.
  static const QStringList simplified = {QStringLiteral("PingFang SC"), QStringLiteral("Noto Sans CJK SC"),
                                         QStringLiteral("Source Han Sans SC")};
  static const QStringList traditional = {QStringLiteral("PingFang TC"), QStringLiteral("Noto Sans CJK TC"),
                                          QStringLiteral("Source Han Sans TC")};
  // Only the two Chinese languages have candidates; the first installed family in list order wins.
  const QStringList* candidates = nullptr;
  if (language == AppLanguage::zhCN) candidates = &simplified;
  if (language == AppLanguage::zhTW) candidates = &traditional;
  if (candidates == nullptr) return {};
  const QStringList installed = QFontDatabase::families();
  for (const QString& family : *candidates) {
    if (installed.contains(family)) return family;
  }
  return {};
}

void applyInterfaceFont(AppLanguage language) {
  const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  const QString family = interfaceFontFamily(language);
  // Fallback order: the chosen family alone, then the system font's family list, then its single
  // family.
  QStringList families = family.isEmpty() ? system.families() : QStringList{family};
  if (families.isEmpty()) families = {system.family()};
  const auto inFamilies = [&families](QFont font) {
    font.setFamilies(families);
    return font;
  };
  // Setting the application font drops the fonts of classes; those of the
  // pop-ups are set again with their own sizes.
  const char* const popUps[] = {"QMenu", "QTipLabel"};
  QList<QFont> popUpFonts;
  // The pop-up fonts are read before the application font is set, since that call drops them; they
  // are then set again with the new families and their old sizes.
  for (const char* name : popUps) popUpFonts.append(inFamilies(QApplication::font(name)));
  QApplication::setFont(inFamilies(system));
  for (qsizetype i = 0; i < popUpFonts.size(); ++i) QApplication::setFont(popUpFonts[i], popUps[i]);
}

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
  // A corner of radius r spans 1.28 r of each edge; the Bezier handles are
  // placed so the curve passes where a circular arc's midpoint would.
  const qreal r = std::min(radius, std::min(rect.width(), rect.height()) / 2.0 / 1.28);
  const qreal span = 1.28 * r;
  const qreal handle = 0.354 * r;
  const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
  QPainterPath path;
  // Starts where the top-left corner ends and goes clockwise, each cubic joining one edge's span
  // point to the next edge's.
  path.moveTo(l + span, t);
  path.lineTo(rt - span, t);
  path.cubicTo(rt - handle, t, rt, t + handle, rt, t + span);
  path.lineTo(rt, b - span);
  path.cubicTo(rt, b - handle, rt - handle, b, rt - span, b);
  path.lineTo(l + span, b);
  path.cubicTo(l + handle, b, l, b - handle, l, b - span);
  path.lineTo(l, t + span);
  path.cubicTo(l, t + handle, l + handle, t, l + span, t);
  path.closeSubpath();
  return path;
}

void paintCardBackground(QPainter& painter, const QRectF& contentRect) {
  const QPainterPath shape = continuousRoundedRect(contentRect, kCardCornerRadius);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(shape, clrBgCard());
  QPen border(clrBgCardBorder(), kCardBorderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  border.setMiterLimit(10.0);
  painter.strokePath(shape, border);
  painter.restore();
}

// ---- CardBackground ----

namespace {
// Room around the content for the outer half of the border, rounded up to
// whole device-independent pixels.
constexpr int kBorderRoom = 1;
}  // namespace

CardBackground::CardBackground(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
  auto* layout = new QHBoxLayout(this);
  // The margins match cardRect, so the content's edge is the card's edge and the one-pixel border
  // straddles it, half a pixel outside, rounded up to one.
  layout->setContentsMargins(kBorderRoom, kBorderRoom, kBorderRoom, kBorderRoom);
  layout->setSpacing(0);
  layout->addWidget(content);
}

QRectF CardBackground::cardRect() const {
  // The same inset as the layout's margins, so the painted shape lies exactly on the content.
  return QRectF(rect()).adjusted(kBorderRoom, kBorderRoom, -kBorderRoom, -kBorderRoom);
}

void CardBackground::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paintCardBackground(painter, cardRect());
}

// The layout moves `content` into the new card, and `parent`, when given, owns the card.
CardBackground* cardStyle(QWidget* content, QWidget* parent) { return new CardBackground(content, parent); }

// ---- LogoView ----

LogoView::LogoView(qreal size, QWidget* parent) : QWidget(parent), m_size(size) {
  // Rounded up to whole pixels: a size of 44.5 gives a 45-pixel widget, while painting still uses
  // 44.5.
  const int side = qCeil(size);
  setFixedSize(side, side);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  QColor shadowColour = clrPrimary();
  shadowColour.setAlphaF(static_cast<float>(kShadowOpacity));
  shadow->setColor(shadowColour);
  shadow->setBlurRadius(kShadowBlur);
  shadow->setOffset(0.0, kShadowOffsetY);
  // The widget takes ownership of the effect, which draws the shadow around whatever paintEvent
  // draws.
  setGraphicsEffect(shadow);
}

void LogoView::paintLogo(QPainter& painter, const QRectF& square) {
  const qreal size = std::min(square.width(), square.height());
  // The logo keeps a square in the centre of a box that is not square.
  const QRectF logo(square.center().x() - size / 2.0, square.center().y() - size / 2.0, size, size);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // The corner radius is 0.28 of the side: a 64-pixel logo gets 17.92.
  painter.fillPath(continuousRoundedRect(logo, kCornerRatio * size), logoGradient(logo));
  painter.setPen(Qt::white);
  // The letter is 0.44 of the side in layout points: a 64-pixel logo gets 28.16.
  painter.setFont(systemFont(kLetterRatio * size, QFont::Bold));
  // The product's initial, the same in every interface language.
  painter.drawText(logo, Qt::AlignCenter, QStringLiteral("Q"));
  painter.restore();
}

void LogoView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  paintLogo(painter, QRectF(0, 0, m_size, m_size));
}

}  // namespace quillvane::app
