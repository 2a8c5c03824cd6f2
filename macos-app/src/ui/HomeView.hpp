// The signed-in user's screen: the fixed top bar over a scrolling column of
// the connect card, the subscription card and, only for an active
// subscription, the node list. Shown, it starts the first load of the node
// list when the list is still empty.
#pragma once

#include <QWidget>

#include <memory>

class QScrollArea;
class QVBoxLayout;

namespace quillvane::app {

class AppViewModel;
namespace platform {
class BrowserOpener;
}  // namespace platform
class LanguageManager;
class NodeListSection;
class SubscriptionCard;
class TopBarView;
class VpnHeroCard;

class HomeView final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(HomeView)

 public:
  static constexpr int kWidth = 440;

  // `opener` (for the subscription page) defaults to the system's browser.
  HomeView(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr,
           std::shared_ptr<platform::BrowserOpener> opener = nullptr);

  TopBarView* topBar() const { return m_topBar; }
  QScrollArea* scrollArea() const { return m_scroll; }
  VpnHeroCard* heroCard() const { return m_hero; }
  SubscriptionCard* subscriptionCard() const { return m_subscription; }
  // The node list while the subscription is active, else null.
  NodeListSection* nodeList() const { return m_nodeList; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();

  AppViewModel& m_vm;
  LanguageManager& m_lm;
  TopBarView* m_topBar;
  QScrollArea* m_scroll;
  QVBoxLayout* m_column;
  VpnHeroCard* m_hero;
  SubscriptionCard* m_subscription;
  NodeListSection* m_nodeList = nullptr;
};

}  // namespace quillvane::app
