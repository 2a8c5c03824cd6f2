// The app's one dark look: twelve named colours, the two shared gradients,
// the font helper, the framed card background and the logo. Screens use these
// names and never spell colour values themselves.
#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include "i18n/AppLanguage.hpp"

class QPainter;

namespace quillvane::app {

// ---- colours (sRGB, opaque; each created once on first use) ----
const QColor& clrBgDeep();         // #080B18 window and home backgrounds
const QColor& clrBgSurface();      // #0F1225 text-field background
const QColor& clrBgCard();         // #161929 card fill, menu-bar panel, language badge
const QColor& clrBgCardBorder();   // #252848 card and field borders, dividers
const QColor& clrPrimary();        // #6366F1 primary buttons, links, selection
const QColor& clrPrimaryDim();     // #3D3F8E avatar, Renew of an active subscription
const QColor& clrConnected();      // #10B981 connected, active, low load, fast ping
const QColor& clrError();          // #EF4444 errors, disconnect, high load, slow ping
const QColor& clrWarning();        // #F59E0B inactive badge, medium load and ping
const QColor& clrTextPrimary();    // #E8EAF6 main text
const QColor& clrTextSecondary();  // #9094B8 secondary text
const QColor& clrTextDim();        // #4A4E70 dim text and marks

// ---- gradients ----
// Top to bottom: #0A0D1F, clrBgDeep, #08091A, evenly spaced, over `area`.
QLinearGradient authBackgroundGradient(const QRectF& area);
// clrPrimary at the top-left corner of `square` to #818CF8 at the bottom-right.
QLinearGradient logoGradient(const QRectF& square);

// The system font at a size in points as the layouts measure them (one
// point = one device-independent pixel), whatever the screen's logical DPI.
// Only the size and the weight are its own: the family is the application
// font's, which follows the interface language (applyInterfaceFont), and a
// widget showing this font follows a change of it.
QFont systemFont(qreal points, QFont::Weight weight = QFont::Normal);

// The family the interface is set in for `language`: for Chinese the
// installed CJK family of its script (Simplified or Traditional), so every
// character of a word comes from one font in one weight rather than from
// whichever font the system picks per character; empty for the other
// languages and when no such family is installed.
QString interfaceFontFamily(AppLanguage language);

// Sets the application font's family for `language` (the system's own where
// interfaceFontFamily() names none): every window, menu and tooltip follows.
// Menus and tooltips keep their own sizes.
void applyInterfaceFont(AppLanguage language);

// A rounded rectangle with continuous corners: each corner starts earlier
// than a circular arc would and bends gradually, so the curvature has no jump
// where the straight edge meets the corner.
QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius);

// ---- card background ----
inline constexpr qreal kCardCornerRadius = 16.0;
inline constexpr qreal kCardBorderWidth = 1.0;

// Fill and border of a card whose content occupies `contentRect`. The border
// is centred on the content's edge, so half of it lies outside.
void paintCardBackground(QPainter& painter, const QRectF& contentRect);

// Wears a card's background behind one content widget. The content keeps its
// own size; the card adds room for the outer half of the border only, and
// any padding is the content's own affair.
class CardBackground final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(CardBackground)

 public:
  explicit CardBackground(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return m_content; }
  // Where the card's shape lies, in this widget's coordinates.
  QRectF cardRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* m_content;
};

// Returns `content` wrapped in a CardBackground.
CardBackground* cardStyle(QWidget* content, QWidget* parent = nullptr);

// ---- logo ----
// The product logo: a gradient rounded square with a white bold "Q" and a
// soft primary-coloured shadow. Every measure scales with `size` except the
// shadow's blur and offset.
class LogoView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(LogoView)

 public:
  static constexpr qreal kCornerRatio = 0.28;
  static constexpr qreal kLetterRatio = 0.44;
  static constexpr qreal kShadowOpacity = 0.4;
  static constexpr qreal kShadowBlur = 12.0;
  static constexpr qreal kShadowOffsetY = 4.0;

  explicit LogoView(qreal size, QWidget* parent = nullptr);

  qreal logoSize() const { return m_size; }
  qreal cornerRadius() const { return kCornerRatio * m_size; }
  qreal letterFontSize() const { return kLetterRatio * m_size; }

  // Draws the logo (without its shadow) into `square`.
  static void paintLogo(QPainter& painter, const QRectF& square);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal m_size;
};

}  // namespace quillvane::app
