/*
 * Factory functions and small widgets that give the auth screens one look. makeAuthLineEdit gives
 * a bare, transparent edit; AuthField pads it and paints the rounded fill and outline behind it;
 * fieldGroup puts a caption above such a field. PasswordField pairs an edit with a toggle that
 * switches the echo mode and relabels itself through the LanguageManager. The submit helpers and
 * addScrollingColumn build the button and the see-through scrolling column the screens stack these
 * pieces in.
 */
#include "ui/AuthPieces.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "ui/Buttons.hpp"
#include "ui/ScrollIndicator.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

constexpr int kPasswordRowSpacing = 8;
constexpr int kFieldGroupSpacing = 6;
constexpr qreal kToggleTextPoints = 12.0;

// Sets the three roles that labels, text edits and buttons each draw their text with, so one call
// colours any of them.
void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget.setPalette(palette);
}

}  // namespace

QLabel* makeLabel(qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFont(systemFont(points, weight));
  label->setTextFormat(Qt::PlainText);
  setTextColour(*label, colour);
  return label;
}

QLineEdit* makeAuthLineEdit(QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setFrame(false);
  edit->setFont(systemFont(kFieldPoints));
  // No inner margin, as the surrounding AuthField supplies all the padding.
  edit->setTextMargins(0, 0, 0, 0);
  edit->setAttribute(Qt::WA_MacShowFocusRect, false);
  QPalette palette = edit->palette();
  // A transparent base lets the AuthField fill painted behind show through the edit.
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Highlight, clrPrimary());
  palette.setColor(QPalette::HighlightedText, Qt::white);
  edit->setPalette(palette);
  return edit;
}

// ---- AuthField ----

AuthField::AuthField(QWidget* content, QWidget* parent) : QWidget(parent), m_content(content) {
  setTextColour(*this, clrTextPrimary());
  setTextColour(*content, clrTextPrimary());
  auto* layout = new QHBoxLayout(this);
  // 12 points left and right, 10 above and below, around the single content widget.
  layout->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
  layout->setSpacing(0);
  layout->addWidget(content);
}

void AuthField::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half the line so the whole 1-point outline stays inside.
  const QPainterPath shape = continuousRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius);
  painter.fillPath(shape, clrBgSurface());
  painter.strokePath(shape, QPen(clrBgCardBorder(), 1.0));
}

AuthField* authFieldStyle(QWidget* content, QWidget* parent) { return new AuthField(content, parent); }

// ---- PasswordField ----

PasswordField::PasswordField(const LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_lm(lm), m_edit(makeAuthLineEdit(this)),
      m_toggle(new TextButton(systemFont(kToggleTextPoints), clrTextSecondary(), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kPasswordRowSpacing);
  row->addWidget(m_edit, 1, Qt::AlignVCenter);
  row->addWidget(m_toggle, 0, Qt::AlignVCenter);
  // A click on the toggle hands the focus to the nearest ancestor that takes
  // clicks (the scrolling column) unless the row already counts as focused:
  // with the edit as its proxy it does while the caret is in the edit.
  setFocusProxy(m_edit);
  // Applies the masked echo mode and the toggle's first text; m_shown is already false, so this
  // does not flip anything.
  setShown(false);
  // Each click flips between masked and plain text and retranslates the toggle's label to match.
  connect(m_toggle, &QAbstractButton::clicked, this, [this] { setShown(!m_shown); });
}

void PasswordField::retranslate() {
  // The label names the action the next click performs: "hide_password" while the text is visible.
  m_toggle->setText(m_lm.t(m_shown ? QStringLiteral("hide_password") : QStringLiteral("show_password")));
}

void PasswordField::setShown(bool shown) {
  m_shown = shown;
  m_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  retranslate();
}

// ---- fieldGroup ----

QWidget* fieldGroup(QLabel** caption, QWidget* content, QWidget* parent) {
  auto* group = new QWidget(parent);
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kFieldGroupSpacing);
  QLabel* label = makeLabel(kCaptionPoints, QFont::Normal, clrTextSecondary(), group);
  column->addWidget(label, 0, Qt::AlignLeft);
  column->addWidget(content);
  // The caption pointer may be null when the caller has no use for the label.
  if (caption) *caption = label;
  return group;
}

// ---- ErrorBox ----

ErrorBox::ErrorBox(QWidget* parent) : QLabel(parent) {
  setFont(systemFont(13));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setTextColour(*this, clrError());
}

void ErrorBox::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = clrError();
    fill.setAlphaF(static_cast<float>(kFillOpacity));
    // The fill covers the whole rectangle, including the 12-point padding, so an empty text still
    // shows a tinted box.
    painter.fillPath(continuousRoundedRect(QRectF(rect()), kCornerRadius), fill);
  }
  QLabel::paintEvent(event);
}

// ---- submit button ----

FilledButton* makeAuthSubmitButton(QWidget* parent) {
  // Height 44, corner radius 10, text at 15 points, spinner at scale 0.8, which makes it qCeil(32
  // × 0.8) = 26 wide.
  return new FilledButton(FilledButton::Look{44, 10.0, 15.0, 0.8}, parent);
}

void showAuthSubmitState(FilledButton& button, bool canSubmit, bool loading, const QString& text) {
  QColor fill = clrPrimary();
  // A form that cannot be sent shows the primary colour at half opacity.
  if (!canSubmit) fill.setAlphaF(0.5f);
  button.setFill(fill);
  button.setEnabled(canSubmit);
  // While loading, the button hides its text and shows the spinner; the text is still set so it
  // returns when loading ends.
  button.setLoading(loading);
  button.setText(text);
}

// ---- background and column ----

void paintAuthBackground(QPainter& painter, const QRectF& area) {
  painter.fillRect(area, authBackgroundGradient(area));
}

QVBoxLayout* addScrollingColumn(QWidget* screen, QScrollArea** scrollArea) {
  auto* outer = new QVBoxLayout(screen);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* scroll = new QScrollArea(screen);
  scroll->setFrameShape(QFrame::NoFrame);
  // The content takes the viewport's size, so the column follows the window width; sideways
  // scrolling is off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  useOverlayScrollIndicator(*scroll);
  scroll->setAutoFillBackground(false);
  // The viewport is see-through too, so the background the screen paints shows behind the column.
  scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  scroll->setWidget(content);
  content->setAutoFillBackground(false);  // setWidget turned it on; the screen paints behind
  outer->addWidget(scroll);
  if (scrollArea) *scrollArea = scroll;
  return column;
}

}  // namespace quillvane::app
