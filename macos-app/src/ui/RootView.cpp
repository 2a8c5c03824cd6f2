#include "ui/RootView.hpp"

#include <QPainter>
#include <QStackedLayout>
#include <QVariantAnimation>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "ui/HomeView.hpp"
#include "ui/LoginView.hpp"
#include "ui/RegisterView.hpp"
#include "ui/Theme.hpp"

namespace quillvane::app {

namespace {

// The outgoing screen's last picture, drawn over the incoming screen at a
// falling opacity. Both screens are opaque, so this is a true cross-fade:
// what shows is old x (1 - t) + new x t.
class FadingSnapshot final : public QWidget {
 public:
  FadingSnapshot(QPixmap picture, QWidget* parent) : QWidget(parent), m_picture(std::move(picture)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void setOpacity(qreal opacity) {
    m_opacity = opacity;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.drawPixmap(0, 0, m_picture);
  }

 private:
  QPixmap m_picture;
  qreal m_opacity = 1.0;
};


}  // namespace

RootView::RootView(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm), m_shown(vm.screen()) {
  setFixedWidth(kWidth);
  auto* stack = new QStackedLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  m_current = makeScreen(m_shown);
  stack->addWidget(m_current);
  connect(&m_vm, &AppViewModel::objectWillChange, this, &RootView::redraw, Qt::QueuedConnection);
}

QWidget* RootView::makeScreen(Screen screen) {
  switch (screen) {
    case Screen::login: return new LoginView(m_vm, m_lm, this);
    case Screen::register_: return new RegisterView(m_vm, m_lm, this);
    case Screen::home: return new HomeView(m_vm, m_lm, this);
  }
  return new HomeView(m_vm, m_lm, this);
}

void RootView::redraw() {
  if (m_vm.screen() != m_shown) showScreen(m_vm.screen());
}

void RootView::showScreen(Screen screen) {
  // Only a screen that was actually on show is worth fading out.
  const bool fadeOut = m_current != nullptr && isVisible();
  QPixmap outgoing;
  if (fadeOut) outgoing = m_current->grab();
  delete m_current;  // with it every field typed on that screen
  m_shown = screen;
  m_current = makeScreen(screen);
  layout()->addWidget(m_current);
  if (fadeOut) startFade(outgoing);
}

void RootView::startFade(const QPixmap& outgoing) {
  if (m_fade) {  // a fade still running ends where it is
    m_fade->stop();
    m_fade->deleteLater();
  }
  delete m_outgoing;
  auto* snapshot = new FadingSnapshot(outgoing, this);
  snapshot->setGeometry(rect());
  snapshot->show();
  snapshot->raise();
  m_outgoing = snapshot;

  auto* fade = new QVariantAnimation(this);
  fade->setDuration(kFadeMilliseconds);
  fade->setEasingCurve(QEasingCurve::InOutQuad);
  fade->setStartValue(1.0);
  fade->setEndValue(0.0);
  connect(fade, &QVariantAnimation::valueChanged, snapshot,
          [snapshot](const QVariant& value) { snapshot->setOpacity(value.toReal()); });
  connect(fade, &QVariantAnimation::finished, snapshot, &QObject::deleteLater);
  connect(fade, &QVariantAnimation::finished, fade, &QObject::deleteLater);
  m_fade = fade;
  fade->start();
}

void RootView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (m_outgoing) m_outgoing->setGeometry(rect());
}

}  // namespace quillvane::app
