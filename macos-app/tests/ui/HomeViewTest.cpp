// The home screen: the node list comes and goes with the subscription
// status, the first load on appearance, and the fixed top bar.
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/HomeView.hpp"
#include "ui/NodeListSection.hpp"
#include "ui/NodeRowSlot.hpp"
#include "ui/SubscriptionCard.hpp"
#include "ui/TopBarView.hpp"
#include "ui/VpnHeroCard.hpp"

namespace quillvane::app {
namespace {

// Accepts every URL and opens nothing, so no test here reaches a real browser.
class NoBrowser final : public platform::BrowserOpener {
 public:
  bool open(const QUrl& /*url*/) override { return true; }
};

// Each test gets a fresh view model in vm, settings cleared, English and the service on a closed
// loopback port; TearDown puts the shared language manager back on English.
class HomeViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  // The view is built over the fixture's vm, so state set through the peer before or after this
  // call is what the view shows.
  std::unique_ptr<HomeView> makeHome() {
    return std::make_unique<HomeView>(vm, LanguageManager::shared(), nullptr, std::make_shared<NoBrowser>());
  }

  AppViewModel vm{test::fakeSeams()};
};

TEST_F(HomeViewTest, NodeListOnlyWhileTheStatusIsExactlyActive) {
  auto home = makeHome();
  home->show();
  EXPECT_EQ(home->nodeList(), nullptr) << "no status: no list";
  // The match is exact: lowercase active gives no list, and ACTIVE comes back between the other
  // statuses to check that the list returns after it was taken away.
  const std::pair<std::optional<QString>, bool> cases[] = {
      {QStringLiteral("ACTIVE"), true},  {QStringLiteral("active"), false}, {QStringLiteral("ACTIVE"), true},
      {QStringLiteral("EXPIRED"), false}, {QStringLiteral("ACTIVE"), true}, {std::nullopt, false},
  };
  for (const auto& [status, shown] : cases) {
    AppViewModelTestPeer::setSubscription(vm, status);
    test::settle();
    NodeListSection* list = home->nodeList();
    EXPECT_EQ(list != nullptr, shown) << status.value_or(QStringLiteral("(none)")).toStdString();
    if (list != nullptr) {
      EXPECT_TRUE(list->isVisible());
    }
  }
}

// Cards sit 16 pixels from the edges and 16 pixels apart: the hero starts at y 16 and is 440 - 32
// = 408 wide, and each later card starts 16 below the bottom of the one above it.
TEST_F(HomeViewTest, ColumnOrderAndWidth) {
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"));
  auto home = makeHome();
  home->resize(440, 800);
  home->show();
  test::settle();
  EXPECT_EQ(home->width(), 440);
  NodeListSection* list = home->nodeList();
  ASSERT_NE(list, nullptr);
  const int hero = home->heroCard()->y();
  const int subscription = home->subscriptionCard()->y();
  const int nodes = list == nullptr ? 0 : list->y();
  EXPECT_EQ(hero, 16);
  EXPECT_EQ(subscription, hero + home->heroCard()->height() + 16);
  EXPECT_EQ(nodes, subscription + home->subscriptionCard()->height() + 16);
  EXPECT_EQ(home->heroCard()->x(), 16);
  EXPECT_EQ(home->heroCard()->width(), 440 - 32);
}

// Each case builds its own model and view because showing is what starts the load; the token is
// set so a load can start, and nodesLoading is checked before show to prove construction alone
// starts nothing.
TEST_F(HomeViewTest, AppearanceLoadsNodesOnlyForAnActiveEmptyList) {
  struct Case {
    std::optional<QString> status;
    int nodeCount;
    bool loads;
  };
  const Case cases[] = {
      {QStringLiteral("ACTIVE"), 0, true},
      {QStringLiteral("ACTIVE"), 2, false},
      {QStringLiteral("active"), 0, false},
      {QStringLiteral("EXPIRED"), 0, false},
      {std::nullopt, 0, false},
  };
  for (const Case& c : cases) {
    AppViewModel model(test::fakeSeams());
    AppViewModelTestPeer::setAccessToken(model, QStringLiteral("token"));
    AppViewModelTestPeer::setSubscription(model, c.status);
    QList<NodeInfo> list;
    for (int i = 1; i <= c.nodeCount; ++i) list.append(test::makeNode(i, QStringLiteral("n")));
    AppViewModelTestPeer::setNodes(model, list);
    HomeView home(model, LanguageManager::shared(), nullptr, std::make_shared<NoBrowser>());
    EXPECT_FALSE(model.nodesLoading());
    home.show();
    EXPECT_EQ(model.nodesLoading(), c.loads)
        << c.status.value_or(QStringLiteral("(none)")).toStdString() << ", " << c.nodeCount << " nodes";
  }
}

// Hiding and showing again counts as a new appearance, so the check runs each time and not just on
// the first show.
TEST_F(HomeViewTest, EveryAppearanceChecksAgain) {
  AppViewModelTestPeer::setAccessToken(vm, QStringLiteral("token"));
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"));
  AppViewModelTestPeer::setNodes(vm, {test::makeNode(1, QStringLiteral("n"))});
  auto home = makeHome();
  home->show();
  EXPECT_FALSE(vm.nodesLoading()) << "a loaded list is not loaded again";
  home->hide();
  AppViewModelTestPeer::setNodes(vm, {});
  home->show();
  EXPECT_TRUE(vm.nodesLoading()) << "an empty list loads on the next appearance";
}

// Twenty rows in a 600-pixel window make the column scroll; positions are compared in the home
// view's coordinates, so the top bar stays put while the hero card moves up.
TEST_F(HomeViewTest, TopBarStaysWhileTheColumnScrolls) {
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"));
  QList<NodeInfo> list;
  for (int i = 1; i <= 20; ++i) list.append(test::makeNode(i, QStringLiteral("Node %1").arg(i)));
  AppViewModelTestPeer::setNodes(vm, list);
  auto home = makeHome();
  home->resize(440, 600);
  home->show();
  test::settle();
  QScrollBar* bar = home->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0) << "twenty rows are taller than the window";
  const QPoint topBarAt = home->topBar()->mapTo(home.get(), QPoint(0, 0));
  const QPoint heroAt = home->heroCard()->mapTo(home.get(), QPoint(0, 0));
  bar->setValue(bar->maximum());
  test::settle();
  EXPECT_EQ(home->topBar()->mapTo(home.get(), QPoint(0, 0)), topBarAt);
  EXPECT_LT(home->heroCard()->mapTo(home.get(), QPoint(0, 0)).y(), heroAt.y());
}

// With 60 rows in a 700-pixel window only the visible rows exist at first and the last slot has no
// row; jumping straight to the bottom builds the last row but skips the middle, so fewer than 60
// rows are ever built.
TEST_F(HomeViewTest, RowsAreBuiltAsTheyScrollIntoView) {
  AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"));
  QList<NodeInfo> list;
  for (int i = 1; i <= 60; ++i) list.append(test::makeNode(i, QStringLiteral("Node %1").arg(i)));
  AppViewModelTestPeer::setNodes(vm, list);
  auto home = makeHome();
  home->resize(440, 700);
  home->show();
  test::settle();
  NodeListSection* section = home->nodeList();
  ASSERT_NE(section, nullptr);
  const auto built = [section] { return section == nullptr ? 0 : section->rows().size(); };
  EXPECT_GT(built(), 0);
  EXPECT_LT(built(), 20) << "rows below the visible part are not built";
  EXPECT_EQ(section == nullptr ? nullptr : section->rowSlots().constLast()->row(), nullptr);
  QScrollBar* bar = home->scrollArea()->verticalScrollBar();
  bar->setValue(bar->maximum());
  test::settle();
  EXPECT_NE(section == nullptr ? nullptr : section->rowSlots().constLast()->row(), nullptr)
      << "the last row is built once it is scrolled to";
  EXPECT_LT(built(), 60) << "rows scrolled past without being drawn stay unbuilt";
}

}  // namespace
}  // namespace quillvane::app
