// The home screen with real-world data: names and plan names of 60
// characters, offline nodes, hundreds of rows, in all four languages. The
// column never grows wider than its viewport, every control stays inside
// it, and the scroll indicator takes no width from the column. Pictures go
// to QV_SCREENSHOT_DIR when it is set.
#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "platform/BrowserOpener.hpp"
#include "ui/DarkScheme.hpp"
#include "ui/HomeView.hpp"
#include "ui/NodeItemView.hpp"
#include "ui/NodeListSection.hpp"
#include "ui/NodeRowSlot.hpp"
#include "ui/PillLabel.hpp"
#include "ui/SubscriptionCard.hpp"
#include "ui/Theme.hpp"
#include "ui/VpnHeroCard.hpp"

namespace quillvane::app {
namespace {

// A browser opener that opens nothing and reports success, so no control on the home screen can
// launch a real browser.
class NoBrowser final : public platform::BrowserOpener {
 public:
  bool open(const QUrl& /*url*/) override { return true; }
};

// Sixty characters each, as a real service's names run.
const QString kLongName = QStringLiteral("Frankfurt Premium Streaming Optimised Gateway 03 (10 Gbit/s)");
// Spaces and brackets give this name break points, while kUnbrokenName has none, so the layout
// must shorten it with no place to wrap.
const QString kLongOfflineName = QStringLiteral("United Kingdom - London Premium 02 (Streaming, 10 Gbps) UK-2");
const QString kUnbrokenName = QStringLiteral("SingaporeDirectIPLCLowLatencyGamingAndStreamingNode05x10Gbps");
const QString kLongPlan = QStringLiteral("Premium Family Annual Plan - Unlimited Devices and Streaming");
// Thirty wide characters take the room of sixty narrow ones.
const QString kWideName = QString::fromUtf8("香港沪港深港专线高速游戏与流媒体优化节点零三号香港电讯宽频一号线路");

// Five nodes with ids 1 to 5; ids 2 and 4 are OFFLINE and id 3 is MAINTENANCE, so the rows at
// indexes 1 and 3 must show a badge after a long name.
QList<NodeInfo> longNamedNodes() {
  return {
      test::makeNode(1, kLongName, QString::fromUtf8("🇩🇪"), QStringLiteral("ONLINE"), 23),
      test::makeNode(2, kLongOfflineName, QString::fromUtf8("🇬🇧"), QStringLiteral("OFFLINE"), 88),
      test::makeNode(3, kUnbrokenName, QString::fromUtf8("🇸🇬"), QStringLiteral("MAINTENANCE"), 61),
      test::makeNode(4, kWideName, QString::fromUtf8("🇭🇰"), QStringLiteral("OFFLINE"), 40),
      test::makeNode(5, QStringLiteral("Tokyo 01"), QString::fromUtf8("🇯🇵"), QStringLiteral("ONLINE"), 12),
  };
}

// `widget`'s rectangle in the coordinates of `viewport`.
QRect placeIn(const QWidget& widget, const QWidget& viewport) {
  // mapTo needs `viewport` to be an ancestor of `widget`; the rectangle keeps the widget's own
  // size.
  return {widget.mapTo(&viewport, QPoint(0, 0)), widget.size()};
}

// Fails unless `widget` lies across the viewport's width, not beyond it.
void expectInside(const QWidget* widget, const QWidget& viewport, const std::string& what) {
  // ASSERT in a void helper returns from this helper only, and the calling test goes on to its
  // next check.
  ASSERT_NE(widget, nullptr) << what;
  const QRect place = placeIn(*widget, viewport);
  EXPECT_GE(place.left(), 0) << what << " starts left of the viewport";
  // QRect::right() is left + width - 1, so a widget that ends exactly at the edge has right()
  // equal to width - 1 and passes.
  EXPECT_LE(place.right(), viewport.width() - 1)
      << what << " ends at x " << place.right() << ", beyond the viewport's " << viewport.width() << " px";
}

// Each language is paired with the tag used in failure messages and screenshot names.
const std::pair<AppLanguage, const char*> kLanguages[] = {
    {AppLanguage::en, "en"}, {AppLanguage::zhCN, "zh-CN"}, {AppLanguage::zhTW, "zh-TW"}, {AppLanguage::ru, "ru"}};

class HomeLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  // English and its interface font are restored so a later test is not laid out in another
  // language's font.
  void TearDown() override {
    LanguageManager::shared().setLanguage(AppLanguage::en);
    applyInterfaceFont(AppLanguage::en);
  }

  // As the app does at a switch of the language.
  static void useLanguage(AppLanguage language) {
    LanguageManager::shared().setLanguage(language);
    // Both steps are needed: setLanguage changes the texts, and applyInterfaceFont changes the
    // font they are measured in.
    applyInterfaceFont(language);
  }

  std::unique_ptr<HomeView> makeHome(AppViewModel& vm, int height) {
    auto home = std::make_unique<HomeView>(vm, LanguageManager::shared(), nullptr, std::make_shared<NoBrowser>());
    // The dark scheme is applied before showing, so the widgets are laid out and drawn with the
    // palette the main window gives them.
    applyDarkScheme(*home);  // as the main window does
    home->resize(HomeView::kWidth, height);
    home->show();
    test::settle();
    return home;
  }

  // Builds every row now, as scrolling past each of them would.
  static QList<NodeItemView*> buildAllRows(HomeView& home) {
    QList<NodeItemView*> rows;
    // Rows are built only when their slot asks for them; build() forces every row now so each one
    // can be measured.
    for (NodeRowSlot* slot : home.nodeList()->rowSlots()) rows.append(slot->build());
    test::settle();
    return rows;
  }

  // The signed-in state of a real account: a long plan, long node names,
  // offline nodes, latencies and a long selected node.
  static void fillWithRealWorldData(AppViewModel& vm, const QList<NodeInfo>& nodes) {
    AppViewModelTestPeer::setUser(vm, QStringLiteral("bob"), QStringLiteral("bob@example.com"));
    AppViewModelTestPeer::setSubscription(vm, QStringLiteral("ACTIVE"), kLongPlan,
                                          QStringLiteral("2027-03-04T10:20:30Z"));
    AppViewModelTestPeer::setNodes(vm, nodes);
    // The first node, the 60-character kLongName, is selected so the connect card's node line has
    // to shorten it.
    vm.setSelectedNode(nodes.front());
    // Node 1 gets 48, node 2 gets -1 and node 3 gets 156; nodes 4 and 5 get no result.
    AppViewModelTestPeer::setPingResult(vm, 1, 48);
    AppViewModelTestPeer::setPingResult(vm, 2, -1);
    AppViewModelTestPeer::setPingResult(vm, 3, 156);
    AppViewModelTestPeer::setConnection(vm, false, false, LanguageManager::shared().t(QStringLiteral("vpn_disconnected")));
  }

  void expectEverythingInside(HomeView& home, const QList<NodeItemView*>& rows, const std::string& language) {
    const QWidget& viewport = *home.scrollArea()->viewport();
    const QWidget& content = *home.scrollArea()->widget();
    // The column must not be wider than the viewport; a wider column would push the right edge of
    // every card out of view.
    EXPECT_LE(content.width(), viewport.width()) << language << ": the column is wider than its viewport";
    expectInside(home.heroCard(), viewport, language + ": connect card");
    expectInside(home.heroCard()->findChild<QWidget*>(QStringLiteral("selectedNode")), viewport,
                 language + ": connect card's node line");
    expectInside(home.heroCard()->findChild<QWidget*>(QStringLiteral("routingMode")), viewport,
                 language + ": routing-mode switch");
    expectInside(home.heroCard()->findChild<QWidget*>(QStringLiteral("connectButton")), viewport,
                 language + ": Connect");
    expectInside(home.subscriptionCard(), viewport, language + ": subscription card");
    expectInside(home.subscriptionCard()->findChild<QWidget*>(QStringLiteral("planLine")), viewport,
                 language + ": plan line");
    expectInside(home.subscriptionCard()->findChild<QWidget*>(QStringLiteral("subscriptionButton")), viewport,
                 language + ": Renew");
    expectInside(home.nodeList(), viewport, language + ": node list card");
    expectInside(home.nodeList()->refreshControl(), viewport, language + ": Refresh");
    for (NodeItemView* row : rows) {
      const std::string which = language + ": row of " + row->node().name.toStdString();
      expectInside(row, viewport, which);
      expectInside(row->nameLabel(), viewport, which + ", its name");
      expectInside(row->offlineBadge(), viewport, which + ", its offline badge");
      expectInside(row->pingButton(), viewport, which + ", its ping button");
      // Latency is checked only when the label is shown, since the data gives nodes 4 and 5 no
      // ping result.
      if (row->latencyLabel()->isVisible()) expectInside(row->latencyLabel(), viewport, which + ", its latency");
    }
  }
};

TEST_F(HomeLayoutTest, LongNamesStayInsideTheViewportInEveryLanguage) {
  for (const auto& [language, raw] : kLanguages) {
    useLanguage(language);
    // A fresh view model and home screen for each language keep the layout of one language from
    // carrying into the next.
    AppViewModel vm(test::fakeSeams());
    fillWithRealWorldData(vm, longNamedNodes());
    auto home = makeHome(vm, 1200);
    const QList<NodeItemView*> rows = buildAllRows(*home);
    ASSERT_EQ(rows.size(), 5);
    // Index 1 is the offline node with the long name, whose badge must still fit beside it.
    ASSERT_TRUE(rows[1]->offlineBadge()->isVisible());
    expectEverythingInside(*home, rows, raw);
    if (const QString dir = test::screenshotDir(); !dir.isEmpty()) {
      EXPECT_TRUE(test::saveScreenshot(*home, dir, QStringLiteral("long-names-%1").arg(QLatin1String(raw))));
    }
  }
}

TEST_F(HomeLayoutTest, LongNamesAreElidedOnOneLine) {
  AppViewModel vm(test::fakeSeams());
  fillWithRealWorldData(vm, longNamedNodes());
  auto home = makeHome(vm, 1200);
  const QList<NodeItemView*> rows = buildAllRows(*home);
  const QLabel* plan = home->subscriptionCard()->findChild<QLabel*>(QStringLiteral("planLine"));
  const QLabel* nodeLine = home->heroCard()->findChild<QLabel*>(QStringLiteral("selectedNode"));
  for (const QLabel* label : std::initializer_list<const QLabel*>{plan, nodeLine, rows[0]->nameLabel(), rows[2]->nameLabel()}) {
    ASSERT_NE(label, nullptr);
    // A height below two line spacings proves that the label did not wrap onto a second line.
    EXPECT_LT(label->height(), 2 * label->fontMetrics().lineSpacing())
        << label->text().toStdString() << " takes one line";
    // A width below the text's full advance shows the text is drawn shortened rather than clipped
    // by a wider label.
    EXPECT_LT(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
        << label->text().toStdString() << " is shown shortened";
  }
  // Only the drawing is shortened; text() still returns the whole plan name.
  EXPECT_EQ(plan->text(), kLongPlan) << "the label keeps the whole text";
  // The offline badge follows the shortened name, inside the row.
  const QRect name = placeIn(*rows[1]->nameLabel(), *rows[1]);
  const QRect badge = placeIn(*rows[1]->offlineBadge(), *rows[1]);
  // The badge starts 6 px after the name's last pixel: a name ending at x 199 puts the badge at x
  // 206.
  EXPECT_EQ(badge.left(), name.right() + 1 + 6);
}

TEST_F(HomeLayoutTest, FourHundredNodesKeepEveryControlReachable) {
  QList<NodeInfo> nodes;
  for (int i = 1; i <= 400; ++i) {
    // Even ids get kLongName and odd ids get kLongOfflineName; ids divisible by 7 are OFFLINE, so
    // id 7 is offline and id 8 is online.
    nodes.append(test::makeNode(i, i % 2 == 0 ? kLongName : kLongOfflineName, QString::fromUtf8("🇩🇪"),
                                i % 7 == 0 ? QStringLiteral("OFFLINE") : QStringLiteral("ONLINE"), i % 100));
  }
  AppViewModel vm(test::fakeSeams());
  fillWithRealWorldData(vm, nodes);
  // 680 is the main window's height, so the column must scroll to reach 400 rows.
  auto home = makeHome(vm, 680);
  QScrollBar* bar = home->scrollArea()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  test::settle();
  NodeRowSlot* last = home->nodeList()->rowSlots().constLast();
  // The last row exists only because scrolling brought its slot into view.
  ASSERT_NE(last->row(), nullptr) << "the last row is built once scrolled to";
  QList<NodeItemView*> rows = home->nodeList()->rows();
  // Of 400 slots, fewer than 60 may have rows, because jumping to the end skips the rows in
  // between without building them.
  EXPECT_LT(rows.size(), 60) << "rows scrolled past without being drawn stay unbuilt";
  expectEverythingInside(*home, rows, "en, 400 nodes");
  const QWidget& viewport = *home->scrollArea()->viewport();
  const QRect lastPing = placeIn(*last->row()->pingButton(), viewport);
  // The whole ping button, not just part of it, must lie inside the viewport at the bottom of the
  // scroll.
  EXPECT_TRUE(viewport.rect().contains(lastPing)) << "the last ping button can be seen";
  if (const QString dir = test::screenshotDir(); !dir.isEmpty()) {
    EXPECT_TRUE(test::saveScreenshot(*home, dir, QStringLiteral("four-hundred-nodes-end")));
  }
}

// The scroll indicator lies over the column's right margin: the cards keep
// 16 points on both sides whether the column scrolls or not.
TEST_F(HomeLayoutTest, ScrollIndicatorTakesNoWidth) {
  // At a height of 900, one node fits without scrolling and 40 nodes do not; both cases must keep
  // the same margins.
  for (const int nodeCount : {1, 40}) {
    QList<NodeInfo> nodes;
    for (int i = 1; i <= nodeCount; ++i) nodes.append(test::makeNode(i, QStringLiteral("Node %1").arg(i)));
    AppViewModel vm(test::fakeSeams());
    fillWithRealWorldData(vm, nodes);
    auto home = makeHome(vm, 900);
    const bool scrolls = home->scrollArea()->verticalScrollBar()->maximum() > 0;
    EXPECT_EQ(scrolls, nodeCount == 40);
    const QWidget& viewport = *home->scrollArea()->viewport();
    // The viewport keeps the full HomeView::kWidth, so no scroll bar takes width from the column.
    EXPECT_EQ(viewport.width(), HomeView::kWidth) << nodeCount << " nodes";
    const QRect hero = placeIn(*home->heroCard(), viewport);
    EXPECT_EQ(hero.left(), 16) << nodeCount << " nodes";
    // The right margin is counted from the last pixel column: a width of 440 and a hero card
    // ending at x 423 give 16.
    EXPECT_EQ(viewport.width() - 1 - hero.right(), 16) << nodeCount << " nodes";
    if (scrolls) {
      // The indicator is a separate scroll bar named scrollIndicator, placed over the viewport in
      // place of the area's own bar.
      auto* indicator = home->scrollArea()->findChild<QScrollBar*>(QStringLiteral("scrollIndicator"));
      ASSERT_NE(indicator, nullptr);
      EXPECT_TRUE(indicator->isVisible()) << "a column that scrolls shows where it is";
      EXPECT_EQ(indicator->geometry().right(), viewport.geometry().right()) << "over the viewport's right edge";
      // The wheel still scrolls, and the indicator follows and leads.
      QScrollBar* position = home->scrollArea()->verticalScrollBar();
      // An angle delta of -120 is one wheel notch downward, delivered at point (200, 300) in the
      // viewport.
      QWheelEvent wheel(QPointF(200, 300), home->scrollArea()->viewport()->mapToGlobal(QPointF(200, 300)), QPoint(),
                        QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      // sendEvent delivers the wheel event at once, so after settle the column has already
      // scrolled.
      QCoreApplication::sendEvent(home->scrollArea()->viewport(), &wheel);
      test::settle();
      EXPECT_GT(position->value(), 0) << "the wheel scrolls the column";
      // The indicator follows the column's own scroll bar value for value.
      EXPECT_EQ(indicator->value(), position->value());
      // Moving the indicator to its end drives the column to its end, the other way round from the
      // wheel.
      indicator->setValue(indicator->maximum());
      test::settle();
      EXPECT_EQ(position->value(), position->maximum()) << "dragging the indicator scrolls the column";
      if (const QString dir = test::screenshotDir(); !dir.isEmpty()) {
        EXPECT_TRUE(test::saveScreenshot(*home, dir, QStringLiteral("scroll-indicator")));
      }
    }
  }
}

}  // namespace
}  // namespace quillvane::app
