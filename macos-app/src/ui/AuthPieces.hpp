// Pieces shared by the login and registration screens: the field style
// (authFieldStyle), the text and password fields it frames, the caption
// group, the error box, the background gradient and the scrolling column.
#pragma once

#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

class QPainter;
class QScrollArea;
class QVBoxLayout;

namespace quillvane::app {

class FilledButton;
class LanguageManager;
class TextButton;

// The size of the system's caption text style.
inline constexpr qreal kCaptionPoints = 11.0;
// Text fields use the system's body size.
inline constexpr qreal kFieldPoints = 13.0;

// A label in the system font at `points` and `weight`, drawn in `colour`.
QLabel* makeLabel(qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent = nullptr);

// A single-line text field without frame, background or placeholder, in the
// system body font; the field style around it gives it its look.
QLineEdit* makeAuthLineEdit(QWidget* parent = nullptr);

// The one look of every input of the auth screens: 12 points of padding left
// and right and 10 above and below, on a rounded clrBgSurface fill with a
// 1-point clrBgCardBorder outline. Text inside becomes clrTextPrimary unless
// an element chose its own colour.
class AuthField final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(AuthField)

 public:
  static constexpr int kPaddingH = 12;
  static constexpr int kPaddingV = 10;
  static constexpr qreal kCornerRadius = 8.0;

  explicit AuthField(QWidget* content, QWidget* parent = nullptr);

  QWidget* content() const { return m_content; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* m_content;
};

// Returns `content` wrapped in the auth field style.
AuthField* authFieldStyle(QWidget* content, QWidget* parent = nullptr);

// A password field and its Show/Hide toggle side by side (spacing 8). The
// text is masked until the toggle is pressed; switching keeps the text, as
// one field serves both forms.
class PasswordField final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(PasswordField)

 public:
  explicit PasswordField(const LanguageManager& lm, QWidget* parent = nullptr);

  QLineEdit* edit() const { return m_edit; }
  TextButton* toggle() const { return m_toggle; }
  QString text() const { return m_edit->text(); }
  bool isShown() const { return m_shown; }

  // Looks the toggle's text up again (after a language change).
  void retranslate();

 private:
  void setShown(bool shown);

  const LanguageManager& m_lm;
  QLineEdit* m_edit;
  TextButton* m_toggle;
  bool m_shown = false;
};

// A caption (system caption style, clrTextSecondary) above `content`,
// leading-aligned, 6 apart. The caption label is returned through `caption`.
QWidget* fieldGroup(QLabel** caption, QWidget* content, QWidget* parent = nullptr);

// The box that shows an account error: the text at 13 points in clrError,
// 12 points of padding, on a rounded fill of clrError at 0.12 opacity. An
// empty text still shows the padding and the fill.
class ErrorBox final : public QLabel {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(ErrorBox)

 public:
  static constexpr int kPadding = 12;
  static constexpr qreal kCornerRadius = 8.0;
  static constexpr qreal kFillOpacity = 0.12;

  explicit ErrorBox(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The submit button of an auth form: a row 44 high filling the card, on a
// rounded rectangle of radius 10; its spinner is drawn at 0.8.
FilledButton* makeAuthSubmitButton(QWidget* parent = nullptr);

// Shows the submit button's state: enabled and in full clrPrimary only when
// the form can be sent, else disabled at half opacity; the spinner in place
// of `text` while the view model works.
void showAuthSubmitState(FilledButton& button, bool canSubmit, bool loading, const QString& text);

// The auth background gradient over the whole of `area`.
void paintAuthBackground(QPainter& painter, const QRectF& area);

// Fills `screen` with a vertical scroll view (the overlay scroll indicator,
// no frame, see-through) and returns the layout of its content column
// (spacing 0, no margins); the caller ends it with a stretch to keep it at
// the top.
QVBoxLayout* addScrollingColumn(QWidget* screen, QScrollArea** scrollArea = nullptr);

}  // namespace quillvane::app
