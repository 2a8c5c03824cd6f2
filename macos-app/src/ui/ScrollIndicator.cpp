#include "ui/ScrollIndicator.hpp"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace quillvane::app {

namespace {

constexpr int kWidth = 8;

// A thin handle in the secondary text colour on no track of its own.
constexpr auto kStyle =
    "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px 2px 0px; }"
    "QScrollBar::handle:vertical { background: rgba(144, 148, 184, 0.45); border-radius: 3px;"
    " min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }";

class OverlayScrollIndicator final : public QScrollBar {
 public:
  explicit OverlayScrollIndicator(QScrollArea& area) : QScrollBar(Qt::Vertical, &area), m_area(area) {
    setObjectName(QStringLiteral("scrollIndicator"));
    setStyleSheet(QLatin1String(kStyle));
    setFocusPolicy(Qt::NoFocus);
    // The area's own bar, hidden, still holds the range and the position.
    QScrollBar* own = area.verticalScrollBar();
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(own, &QScrollBar::rangeChanged, this, [this](int minimum, int maximum) {
      setRange(minimum, maximum);
      follow();
    });
    connect(own, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
    connect(this, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    area.installEventFilter(this);
    setRange(own->minimum(), own->maximum());
    setValue(own->value());
    follow();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &m_area && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) follow();
    return QScrollBar::eventFilter(watched, event);
  }

 private:
  // Over the viewport's right edge, as long as the viewport; shown only
  // while there is somewhere to scroll.
  void follow() {
    const QRect viewport = m_area.viewport()->geometry();
    setGeometry(viewport.right() + 1 - kWidth, viewport.top(), kWidth, viewport.height());
    setPageStep(viewport.height());
    setSingleStep(m_area.verticalScrollBar()->singleStep());
    setVisible(maximum() > minimum());
    raise();
  }

  QScrollArea& m_area;
};

}  // namespace

void useOverlayScrollIndicator(QScrollArea& area) { new OverlayScrollIndicator(area); }

}  // namespace quillvane::app
