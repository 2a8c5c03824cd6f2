/*
 * Shared helpers for the home screen's views. RedrawRelay turns view-model and language
 * announcements into one queued redraw per event-loop turn. It is parented to the view, so its
 * connections end when the view is destroyed. Both label factories share one styling step, and the
 * colour they set lives in the label's palette, which setTextColour writes and textColour reads.
 * The rest are small helpers: a grapheme-aware prefix, an alpha override and the connect toggle.
 */
#include "ui/ViewSupport.hpp"

#include <QMetaObject>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QPointer>
#include <QTextBoundaryFinder>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

// Lives as a child of the view, so its connections end with the view.
class RedrawRelay final : public QObject {
 public:
  // The view is the relay's Qt parent, so Qt deletes the relay with the view, and every connection
  // made to the relay ends then.
  RedrawRelay(QWidget& view, std::function<void()> redraw) : QObject(&view), m_redraw(std::move(redraw)) {}

  // Called at once on every announcement; queues one redraw per turn.
  void announce() {
    // A second announcement before the queued call has run is dropped. For example, three
    // objectWillChange signals in one turn give one redraw after the turn, by which time the
    // assignments that follow each announcement have happened.
    if (m_pending) return;
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          // The flag is cleared before the redraw runs, so an announcement made during the redraw
          // queues a fresh call instead of being swallowed.
          m_pending = false;
          m_redraw();
        },
        Qt::QueuedConnection);
  }

 private:
  std::function<void()> m_redraw;
  bool m_pending = false;
};

// One line, shortened at its end to the room it is given.
class ElidedLabel final : public QLabel {
 public:
  using QLabel::QLabel;

  // A minimum width of zero lets layouts squeeze the label to nothing, while sizeHint stays
  // QLabel's full-text width.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    const QRect room = contentsRect();
    // Elision works on a copy sized to contentsRect, so text() keeps the full string.
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shown, foregroundRole());
  }
};

// The look textLabel() gives `label`.
void styleTextLabel(QLabel& label, qreal points, QFont::Weight weight, const QColor& colour) {
  label.setFont(systemFont(points, weight));
  label.setAutoFillBackground(false);
  // With plain text, a name that comes from outside is never read as rich text.
  label.setTextFormat(Qt::PlainText);
  // Explicit, or a label inside a button would take the button's text role.
  label.setForegroundRole(QPalette::WindowText);
  setTextColour(label, colour);
}

}  // namespace

void redrawOnChange(QWidget& view, AppViewModel* vm, LanguageManager* lm, std::function<void()> redraw) {
  auto* relay = new RedrawRelay(view, std::move(redraw));
  // The relay is the receiver context, so Qt removes both connections when the relay goes, which
  // is when the view goes.
  if (vm != nullptr) QObject::connect(vm, &AppViewModel::objectWillChange, relay, &RedrawRelay::announce);
  if (lm != nullptr) QObject::connect(lm, &LanguageManager::objectWillChange, relay, &RedrawRelay::announce);
}

QLabel* textLabel(qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* label = new QLabel(parent);
  styleTextLabel(*label, points, weight, colour);
  return label;
}

QLabel* elidedTextLabel(qreal points, QFont::Weight weight, const QColor& colour, QWidget* parent) {
  auto* label = new ElidedLabel(parent);
  styleTextLabel(*label, points, weight, colour);
  return label;
}

// Both roles are set, but textColour reads back only WindowText.
void setTextColour(QLabel& label, const QColor& colour) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  label.setPalette(palette);
}

QColor textColour(const QLabel& label) { return label.palette().color(QPalette::WindowText); }

QString leadingCharacters(const QString& text, qsizetype count) {
  // Grapheme boundaries make a combining sequence or an emoji sequence count as one character.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  qsizetype end = 0;
  for (qsizetype i = 0; i < count; ++i) {
    const qsizetype next = finder.toNextBoundary();
    // toNextBoundary returns -1 past the end, so the last boundary found is kept. "ab" with a
    // count of 5 reaches 1, then 2, then -1, and returns "ab". A count of zero or less gives an
    // empty string.
    if (next < 0) break;
    end = next;
  }
  return text.left(end);
}

QColor withOpacity(const QColor& colour, qreal opacity) {
  QColor c = colour;
  // This replaces the alpha rather than multiplying it: a colour already at 0.5 alpha asked for
  // 0.2 comes back at 0.2.
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

void toggleConnection(AppViewModel& vm) {
  if (vm.isConnected()) {
    vm.vpnDisconnect();
  } else {
    vm.vpnConnect();
  }
}

}  // namespace quillvane::app
