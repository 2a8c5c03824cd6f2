// The node row: colour thresholds, the offline badge, the latency label,
// selection by id and the probe button.
#include <QTest>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/NodeItemView.hpp"
#include "ui/PillLabel.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {
namespace {

// Checks a node row against its view model: the colour bands for load and latency, the offline
// badge, selection by id and the probe button. Each test resets shared test state and uses a plain
// AppViewModel on fake seams. It builds NodeItemView rows over that model and the shared
// LanguageManager. Ping, probing or selection state is pushed through the test peer, and settle()
// lets queued updates reach the row. The free helpers loadColour and pingColour are checked beside
// the row, so the row is shown to use the same bands. TearDown puts the shared language back to
// English, because some tests switch it and the manager outlives each test.
class NodeItemViewTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  AppViewModel vm{test::fakeSeams()};
};

TEST_F(NodeItemViewTest, LoadColourThresholds) {
  // Bands: below 50 uses the connected colour, 50 to 74 warning, and 75 and up error. Out-of-range
  // loads fall into the nearest band: -5 uses the connected colour and 250 the error colour.
  const std::pair<qint64, QColor> cases[] = {
      {-5, clrConnected()}, {0, clrConnected()}, {49, clrConnected()}, {50, clrWarning()},
      {74, clrWarning()},   {75, clrError()},    {100, clrError()},    {250, clrError()},
  };
  for (const auto& [load, colour] : cases) {
    EXPECT_EQ(loadColour(load), colour) << "load " << load;
    NodeItemView row(test::makeNode(1, QStringLiteral("Tokyo"), QStringLiteral("\U0001F1EF\U0001F1F5"),
                                    QStringLiteral("ONLINE"), load),
                     vm, LanguageManager::shared());
    EXPECT_EQ(row.loadBarColour(), colour) << "load " << load;
    // The load text is the raw number with a percent sign, unclamped: 250 shows '250%' and -5
    // shows '-5%'.
    EXPECT_EQ(row.loadText()->text(), QString::number(load) + QLatin1Char('%'));
  }
}

TEST_F(NodeItemViewTest, LatencyLabelAndColourThresholds) {
  struct Case {
    qint64 ms;
    const char* text;
    QColor colour;
  };
  // Latency bands: under 100 ms uses the connected colour, 100 to 199 warning, and 200 and up
  // error. -1 shows the Timeout text in the error colour.
  const Case cases[] = {
      {0, "0 ms", clrConnected()},    {99, "99 ms", clrConnected()},  {100, "100 ms", clrWarning()},
      {199, "199 ms", clrWarning()}, {200, "200 ms", clrError()},    {-1, "Timeout", clrError()},
  };
  NodeItemView row(test::makeNode(7, QStringLiteral("Tokyo")), vm, LanguageManager::shared());
  // Shown so that isVisible reflects the row's own choice.
  row.show();
  EXPECT_FALSE(row.latencyLabel()->isVisible()) << "never probed: no label";
  for (const Case& c : cases) {
    EXPECT_EQ(pingColour(c.ms), c.colour) << c.ms;
    AppViewModelTestPeer::setPingResult(vm, 7, c.ms);
    test::settle();
    EXPECT_TRUE(row.latencyLabel()->isVisible());
    EXPECT_EQ(row.latencyLabel()->text().toUtf8(), QByteArray(c.text));
    EXPECT_EQ(row.latencyLabel()->colour(), c.colour) << c.ms;
    // The label's fill is its text colour at 12% opacity, for example the warning colour for 150
    // ms.
    EXPECT_EQ(row.latencyLabel()->fill(), withOpacity(c.colour, 0.12));
  }
  // The Timeout text is redrawn in the new language from the stored -1 result, with no new probe.
  LanguageManager::shared().setLanguage(AppLanguage::ru);
  test::settle();
  EXPECT_EQ(row.latencyLabel()->text(), QString::fromUtf8("Таймаут"));
}

TEST_F(NodeItemViewTest, OfflineBadgeForAnythingButExactOnline) {
  // Only the exact string 'ONLINE' hides the badge. Lower case, a trailing space and the empty
  // string all show it.
  const std::pair<const char*, bool> cases[] = {
      {"ONLINE", false}, {"online", true}, {"OFFLINE", true}, {"", true}, {"ONLINE ", true}};
  for (const auto& [status, badge] : cases) {
    NodeItemView row(test::makeNode(1, QStringLiteral("Tokyo"), QStringLiteral("\U0001F1EF\U0001F1F5"),
                                    QString::fromUtf8(status)),
                     vm, LanguageManager::shared());
    row.show();
    EXPECT_EQ(row.offlineBadge()->isVisible(), badge) << "status '" << status << "'";
    // The badge's text and colour are the same whether or not it is shown.
    EXPECT_EQ(row.offlineBadge()->text(), QStringLiteral("Offline"));
    EXPECT_EQ(row.offlineBadge()->colour(), clrError());
  }
}

TEST_F(NodeItemViewTest, ClickAnywhereSelectsEvenAnOfflineNode) {
  const NodeInfo node = test::makeNode(3, QStringLiteral("Seoul"), QStringLiteral("\U0001F1F0\U0001F1F7"),
                                       QStringLiteral("MAINTENANCE"));
  NodeItemView row(node, vm, LanguageManager::shared());
  row.resize(400, 64);
  row.show();
  EXPECT_FALSE(row.isSelected());
  EXPECT_EQ(row.background(), QColor(Qt::transparent));
  // A point in the inset, away from every drawn part.
  QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(4, 4));
  // The selection reaches the view model during the click itself; the row's own look changes only
  // after settle.
  ASSERT_TRUE(vm.selectedNode());
  EXPECT_EQ(vm.selectedNode()->id, 3);
  test::settle();
  EXPECT_TRUE(row.isSelected());
  EXPECT_EQ(row.background(), withOpacity(clrPrimary(), 0.05));
}

// The row compares ids only. Node 5 reloaded under a new name still counts as selected and shows
// its new name, while id 6 with the old name does not.
TEST_F(NodeItemViewTest, SelectionGoesByIdAfterAReload) {
  vm.setSelectedNode(test::makeNode(5, QStringLiteral("Old name")));
  NodeInfo reloaded = test::makeNode(5, QStringLiteral("New name"), QStringLiteral("\U0001F1E9\U0001F1EA"),
                                     QStringLiteral("ONLINE"), 80);
  NodeItemView row(reloaded, vm, LanguageManager::shared());
  // Checked without settle: the row reads the current selection when it is constructed.
  EXPECT_TRUE(row.isSelected());
  EXPECT_EQ(row.nameLabel()->text(), QStringLiteral("New name"));
  NodeItemView other(test::makeNode(6, QStringLiteral("Old name")), vm, LanguageManager::shared());
  EXPECT_FALSE(other.isSelected()) << "the same name under another id is another node";
}

TEST_F(NodeItemViewTest, ProbingShowsTheSpinnerAndKeepsTheLastResult) {
  NodeItemView row(test::makeNode(9, QStringLiteral("Paris")), vm, LanguageManager::shared());
  row.show();
  // A stored 42 ms result plus probing: the label keeps 42 ms while the spinner runs, and the
  // button is disabled so no second probe starts.
  AppViewModelTestPeer::setPingResult(vm, 9, 42);
  AppViewModelTestPeer::setPinging(vm, 9, true);
  test::settle();
  EXPECT_TRUE(row.latencyLabel()->isVisible());
  EXPECT_EQ(row.latencyLabel()->text(), QStringLiteral("42 ms"));
  EXPECT_TRUE(row.pingSpinner()->isVisible());
  EXPECT_FALSE(row.pingButton()->isEnabled());
  AppViewModelTestPeer::setPinging(vm, 9, false);
  test::settle();
  EXPECT_FALSE(row.pingSpinner()->isVisible());
  EXPECT_TRUE(row.pingButton()->isEnabled());
}

TEST_F(NodeItemViewTest, PingButtonProbesWithoutSelecting) {
  // Port 1 on loopback is closed: the probe fails fast and stays local.
  NodeInfo node = test::makeNode(11, QStringLiteral("Local"));
  node.port = 1;
  NodeItemView row(node, vm, LanguageManager::shared());
  row.show();
  QTest::mouseClick(row.pingButton(), Qt::LeftButton);
  // The probing flag is set by the click itself, before any reply.
  EXPECT_TRUE(vm.pingingNodes().value(11, false)) << "marked at once";
  EXPECT_FALSE(vm.selectedNode()) << "a press on the probe button need not select";
  // The failed probe still stores a result, which the label then shows as Timeout with the button
  // enabled again.
  ASSERT_TRUE(test::waitUntil([&] { return vm.pingResults().contains(11); }));
  test::settle();
  EXPECT_EQ(row.latencyLabel()->text(), QStringLiteral("Timeout"));
  EXPECT_TRUE(row.pingButton()->isEnabled());
}

TEST_F(NodeItemViewTest, SelectionMarkAndTintGoTogether) {
  NodeItemView row(test::makeNode(2, QStringLiteral("Oslo")), vm, LanguageManager::shared());
  row.resize(400, 64);
  // Both images come from the same row at the same size, so they can differ only in what selection
  // changes.
  const QImage unselected = row.grab().toImage();
  vm.setSelectedNode(row.node());
  test::settle();
  const QImage selected = row.grab().toImage();
  // The inset's corner shows the tint only while selected.
  EXPECT_NE(unselected.pixelColor(2, 2), selected.pixelColor(2, 2));
}

}  // namespace
}  // namespace quillvane::app
