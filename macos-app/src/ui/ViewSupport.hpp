// Small pieces the home screen's views share: redrawing after a change of
// the view model or the language store, and labels in one font and colour.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>

#include <functional>

namespace quillvane::app {

class AppViewModel;
class LanguageManager;

// Calls `redraw` after `vm` or `lm` (either may be null) announced a change.
// Both announce before they assign, so the redraw is queued to run once the
// change is complete; all announcements of one turn of the event loop give a
// single redraw. The connection ends with `view`.
void redrawOnChange(QWidget& view, AppViewModel* vm, LanguageManager* lm, std::function<void()> redraw);

// A label drawing its text in the system font at `points` and `weight`, in
// `colour`, on no background of its own.
QLabel* textLabel(qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);

// Like textLabel(), for a text that comes from outside (a node's or a plan's
// name): one line, shortened with "…" at its end when its room is narrower
// than the text. It asks for the whole text's width but accepts any width
// down to zero, so no text can make a card wider than its column. text()
// keeps the whole text.
QLabel* elidedTextLabel(qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);

// Changes the text colour of a label made by textLabel().
void setTextColour(QLabel& label, const QColor& colour);

// The colour a label made by textLabel() draws its text in.
QColor textColour(const QLabel& label);

// The first `count` user-perceived characters of `text` (all of it when
// shorter).
QString leadingCharacters(const QString& text, qsizetype count);

// The connect button of the card and of the panel: disconnects when
// connected, else connects, decided by the state at the moment of the press;
// failures come back through the view model's status text.
void toggleConnection(AppViewModel& vm);

// `colour` at `opacity` (a fraction).
QColor withOpacity(const QColor& colour, qreal opacity);

}  // namespace quillvane::app
