/*
 * Builds the app's dark palette from the theme colours and applies it to one widget or to the
 * whole application. darkPalette writes the same roles into the active and inactive groups and
 * dims a few disabled ones; applyDarkSchemeToApp further gives menus and tooltips the raised card
 * colour.
 */
#include "ui/DarkScheme.hpp"

#include <QApplication>
#include <QToolTip>
#include <QWidget>

#include "ui/Theme.hpp"

namespace quillvane::app {

QPalette darkPalette(QPalette palette) {
  // Active and inactive get identical colours, so a window looks the same with or without focus.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, clrBgDeep());
    palette.setColor(group, QPalette::WindowText, clrTextPrimary());
    palette.setColor(group, QPalette::Base, clrBgSurface());
    palette.setColor(group, QPalette::AlternateBase, clrBgCard());
    palette.setColor(group, QPalette::Text, clrTextPrimary());
    palette.setColor(group, QPalette::PlaceholderText, clrTextDim());
    palette.setColor(group, QPalette::Button, clrBgCard());
    palette.setColor(group, QPalette::ButtonText, clrTextPrimary());
    palette.setColor(group, QPalette::Highlight, clrPrimary());
    palette.setColor(group, QPalette::HighlightedText, Qt::white);
    palette.setColor(group, QPalette::ToolTipBase, clrBgCard());
    palette.setColor(group, QPalette::ToolTipText, clrTextPrimary());
    palette.setColor(group, QPalette::Link, clrPrimary());
    palette.setColor(group, QPalette::Light, clrBgCardBorder());
    palette.setColor(group, QPalette::Midlight, clrBgCardBorder());
    palette.setColor(group, QPalette::Mid, clrBgCard());
    palette.setColor(group, QPalette::Dark, clrBgDeep());
    palette.setColor(group, QPalette::Shadow, Qt::black);
  }
  // Only these disabled roles change; every other disabled role keeps the value of the palette
  // passed in.
  palette.setColor(QPalette::Disabled, QPalette::Window, clrBgDeep());
  palette.setColor(QPalette::Disabled, QPalette::WindowText, clrTextDim());
  palette.setColor(QPalette::Disabled, QPalette::Text, clrTextDim());
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, clrTextDim());
  return palette;
}

void applyDarkScheme(QWidget& widget) {
  widget.setPalette(darkPalette(widget.palette()));
  // Without auto-fill the widget would not paint its Window colour and its parent would show
  // through.
  widget.setAutoFillBackground(true);
}

void applyDarkSchemeToApp() {
  const QPalette dark = darkPalette(QApplication::palette());
  QApplication::setPalette(dark);
  QPalette popUp = dark;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    popUp.setColor(group, QPalette::Window, clrBgCard());
    popUp.setColor(group, QPalette::Base, clrBgCard());
  }
  // Class-specific palette: every QMenu uses the card colour rather than the deeper window colour.
  QApplication::setPalette(popUp, "QMenu");
  QToolTip::setPalette(popUp);
}

}  // namespace quillvane::app
