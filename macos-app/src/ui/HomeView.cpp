#include "ui/HomeView.hpp"

#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/NodeListSection.hpp"
#include "ui/ScrollIndicator.hpp"
#include "ui/SubscriptionCard.hpp"
#include "ui/Theme.hpp"
#include "ui/TopBarView.hpp"
#include "ui/ViewSupport.hpp"
#include "ui/VpnHeroCard.hpp"

namespace quillvane::app {

namespace {

constexpr int kColumnSpacing = 16;
constexpr int kBottomMargin = 20;
// Where the node list goes in the column: after the two cards.
constexpr int kNodeListIndex = 2;

bool isActive(const AppViewModel& vm) {
  const auto& status = vm.subscriptionStatus();
  return status && SubscriptionInfo::isActiveStatus(*status);
}

}  // namespace

HomeView::HomeView(AppViewModel& vm, LanguageManager& lm, QWidget* parent, std::shared_ptr<platform::BrowserOpener> opener)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("HomeView"));
  setFixedWidth(kWidth);
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);

  m_topBar = new TopBarView(vm, lm, this);
  stack->addWidget(m_topBar);

  m_scroll = new QScrollArea(this);
  m_scroll->setFrameShape(QFrame::NoFrame);
  m_scroll->setWidgetResizable(true);
  m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  useOverlayScrollIndicator(*m_scroll);
  m_scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget();
  content->setObjectName(QStringLiteral("homeContent"));
  m_column = new QVBoxLayout(content);
  m_column->setContentsMargins(16, 16, 16, 0);
  m_column->setSpacing(kColumnSpacing);
  m_hero = new VpnHeroCard(vm, lm, content);
  m_column->addWidget(m_hero);
  m_subscription = new SubscriptionCard(vm, lm, content, std::move(opener));
  m_column->addWidget(m_subscription);
  auto* bottom = new QWidget(content);
  bottom->setFixedHeight(kBottomMargin);
  m_column->addWidget(bottom);
  m_column->addStretch(1);
  m_scroll->setWidget(content);
  // The column lies on the screen's own background.
  content->setAutoFillBackground(false);
  stack->addWidget(m_scroll, 1);

  redrawOnChange(*this, &m_vm, nullptr, [this] { redraw(); });
  redraw();
}

void HomeView::redraw() {
  const bool active = isActive(m_vm);
  if (active && (m_nodeList == nullptr)) {
    m_nodeList = new NodeListSection(m_vm, m_lm, m_column->parentWidget());
    m_column->insertWidget(kNodeListIndex, m_nodeList);
  } else if (!active && !(m_nodeList == nullptr)) {
    // Gone at once; a later "ACTIVE" builds it anew.
    m_nodeList->hide();
    m_nodeList->deleteLater();
    m_nodeList = nullptr;
  }
}

void HomeView::paintEvent(QPaintEvent* /*event*/) { QPainter(this).fillRect(rect(), clrBgDeep()); }

void HomeView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (event->spontaneous()) return;
  // The first load of the list; a list already loaded is not loaded again,
  // and an account without an active subscription never loads from here.
  if (isActive(m_vm) && m_vm.nodes().isEmpty()) m_vm.loadNodes();
}

}  // namespace quillvane::app
