// The node list card: which content form shows, the dividers, the error
// text, the Refresh control and row reuse.
#include <QLabel>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

#include "HomeTestSupport.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/NodeItemView.hpp"
#include "ui/NodeListSection.hpp"
#include "ui/NodeRowSlot.hpp"

namespace quillvane::app {
namespace {

// Checks the node list card: which of its loading, list, error or empty forms it shows, the
// dividers between rows, the error text, the Refresh control, and how rows are built and reused.
// Each test resets shared state, uses a plain AppViewModel on fake seams, and sets nodes, loading
// and errors through the test peer before or after placing a NodeListSection over it. Each node
// gets a NodeRowSlot, and its row view is built only once the slot is drawn. Tests that inspect
// rows therefore size and show the section and wait. nodes() makes count nodes with ids and names
// numbered from 1.
QList<NodeInfo> nodes(int count) {
  QList<NodeInfo> list;
  for (int i = 1; i <= count; ++i) list.append(test::makeNode(i, QStringLiteral("Node %1").arg(i)));
  return list;
}

class NodeListSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { test::resetHomeTestState(); }
  void TearDown() override { LanguageManager::shared().setLanguage(AppLanguage::en); }

  AppViewModel vm{test::fakeSeams()};
};

TEST_F(NodeListSectionTest, ContentFormRule) {
  struct Case {
    bool loading;
    bool hasNodes;
    bool hasError;
    NodeListContent form;
  };
  // A load with no nodes shows the loading form even over an error. Otherwise an error wins over
  // the list, existing nodes stay listed during a load, and the empty form needs no load, no nodes
  // and no error.
  const Case cases[] = {
      {true, false, false, NodeListContent::loading}, {true, false, true, NodeListContent::loading},
      {true, true, false, NodeListContent::list},     {true, true, true, NodeListContent::error},
      {false, true, true, NodeListContent::error},    {false, false, true, NodeListContent::error},
      {false, true, false, NodeListContent::list},    {false, false, false, NodeListContent::empty},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nodeListContent(c.loading, c.hasNodes, c.hasError), c.form)
        << c.loading << c.hasNodes << c.hasError;
    AppViewModelTestPeer::setNodesLoading(vm, c.loading);
    AppViewModelTestPeer::setNodes(vm, c.hasNodes ? nodes(2) : QList<NodeInfo>());
    AppViewModelTestPeer::setNodesError(vm, c.hasError ? std::optional<QString>(QStringLiteral("boom")) : std::nullopt);
    // A new section for each row, built after the state is set, so each row checks the form chosen
    // at construction.
    NodeListSection section(vm, LanguageManager::shared());
    section.show();
    EXPECT_EQ(section.shownContent(), c.form);
    EXPECT_EQ(section.errorLabel()->isVisible(), c.form == NodeListContent::error);
    EXPECT_EQ(section.emptyLabel()->isVisible(), c.form == NodeListContent::empty);
    int visibleRows = 0;
    // Only the list form shows row slots, one per node: two here.
    for (NodeRowSlot* slot : section.rowSlots()) visibleRows += slot->isVisible() ? 1 : 0;
    EXPECT_EQ(visibleRows, c.form == NodeListContent::list ? 2 : 0);
    // The Refresh control is busy whenever a load runs, whoever started it.
    EXPECT_EQ(section.refreshControl()->isBusy(), c.loading);
    EXPECT_EQ(section.refreshControl()->isEnabled(), !c.loading);
  }
}

TEST_F(NodeListSectionTest, DividersBetweenRowsOnly) {
  NodeListSection section(vm, LanguageManager::shared());
  // On one section, slot count follows the node count and dividers are one fewer: 5 nodes give 4,
  // so no divider sits before the first row or after the last.
  for (const int count : {1, 2, 5}) {
    AppViewModelTestPeer::setNodes(vm, nodes(count));
    test::settle();
    EXPECT_EQ(section.rowSlots().size(), count);
    EXPECT_EQ(section.dividerCount(), count - 1) << count << " nodes";
  }
}

TEST_F(NodeListSectionTest, ErrorTextInsertedVerbatim) {
  // The error is appended after the fixed prefix as it is: percent signs and format-like sequences
  // are not treated as placeholders. An empty error leaves the prefix with its trailing space.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("100% broken %@ %d"), QStringLiteral("Failed to load nodes: 100% broken %@ %d")},
      {QString(), QStringLiteral("Failed to load nodes: ")},
  };
  NodeListSection section(vm, LanguageManager::shared());
  for (const auto& [error, shown] : cases) {
    AppViewModelTestPeer::setNodesError(vm, error);
    test::settle();
    EXPECT_EQ(section.shownContent(), NodeListContent::error);
    EXPECT_EQ(section.errorLabel()->text(), shown);
  }
  LanguageManager::shared().setLanguage(AppLanguage::zhCN);
  AppViewModelTestPeer::setNodesError(vm, QStringLiteral("x%y"));
  test::settle();
  // The prefix follows the language while the error part, here x%y, stays verbatim.
  EXPECT_EQ(section.errorLabel()->text(), QString::fromUtf8("加载节点失败：x%y"));
}

TEST_F(NodeListSectionTest, TextsFollowTheLanguage) {
  NodeListSection section(vm, LanguageManager::shared());
  const std::tuple<AppLanguage, const char*, const char*, const char*> cases[] = {
      {AppLanguage::en, "Select Node", "Refresh", "No nodes available"},
      {AppLanguage::zhTW, "選擇節點", "重新整理", "暫無可用節點"},
      {AppLanguage::ru, "Выбор сервера", "Обновить", "Нет доступных серверов"},
  };
  // The title, Refresh and empty texts are all redrawn on each switch of the same section.
  for (const auto& [language, title, refresh, empty] : cases) {
    LanguageManager::shared().setLanguage(language);
    test::settle();
    EXPECT_EQ(section.titleLabel()->text().toUtf8(), QByteArray(title));
    EXPECT_EQ(section.refreshControl()->text().toUtf8(), QByteArray(refresh));
    EXPECT_EQ(section.emptyLabel()->text().toUtf8(), QByteArray(empty));
  }
}

TEST_F(NodeListSectionTest, RefreshWithoutATokenDoesNothing) {
  NodeListSection section(vm, LanguageManager::shared());
  section.show();
  // No access token is set, so the click starts no load and the card stays in the empty form with
  // Refresh enabled.
  QTest::mouseClick(section.refreshControl(), Qt::LeftButton);
  test::settle();
  EXPECT_FALSE(vm.nodesLoading());
  EXPECT_TRUE(section.refreshControl()->isEnabled());
  EXPECT_EQ(section.shownContent(), NodeListContent::empty);
}

TEST_F(NodeListSectionTest, RefreshFromTheErrorFormBringsTheRowsBackAtOnce) {
  // A loopback service that takes the request and never answers, so the
  // load is still under way while the card is looked at.
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  // The stored base URL points at the silent server, and reload() makes the service URLs pick it
  // up before the load.
  test::storeSetting(QString::fromLatin1(ServiceUrls::kBaseUrlKey),
                     QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));
  ServiceUrls::reload();
  // A token is set so that Refresh actually starts a load, unlike RefreshWithoutATokenDoesNothing.
  AppViewModelTestPeer::setAccessToken(vm, QStringLiteral("token"));
  AppViewModelTestPeer::setNodes(vm, nodes(3));
  AppViewModelTestPeer::setNodesError(vm, QStringLiteral("earlier failure"));
  NodeListSection section(vm, LanguageManager::shared());
  section.show();
  EXPECT_EQ(section.shownContent(), NodeListContent::error);
  QTest::mouseClick(section.refreshControl(), Qt::LeftButton);
  // The load has started: the error is gone before any reply.
  EXPECT_TRUE(vm.nodesLoading());
  EXPECT_FALSE(vm.nodesError());
  test::settle();
  // With the error cleared and three nodes kept, the card returns to the list while the load runs;
  // the control stays busy, spinning and disabled.
  EXPECT_EQ(section.shownContent(), NodeListContent::list);
  EXPECT_TRUE(section.refreshControl()->isBusy());
  EXPECT_TRUE(section.refreshControl()->spinner()->isVisible());
  EXPECT_FALSE(section.refreshControl()->isEnabled());
}

TEST_F(NodeListSectionTest, RowsOfKeptNodesAreReused) {
  AppViewModelTestPeer::setNodes(vm, nodes(3));
  NodeListSection section(vm, LanguageManager::shared());
  // Sized and shown so the slots get drawn and their rows built.
  section.resize(408, 400);
  section.show();
  ASSERT_TRUE(test::waitUntil([&] { return section.rows().size() == 3; })) << "all three rows are on screen";
  NodeItemView* second = section.rows().at(1);
  // Node 2 is kept under a new name, nodes 1 and 3 go, and node 4 is new.
  QList<NodeInfo> reloaded = {test::makeNode(2, QStringLiteral("Renamed")), test::makeNode(4, QStringLiteral("New"))};
  AppViewModelTestPeer::setNodes(vm, reloaded);
  // The new node's row is built once its place has been drawn.
  ASSERT_TRUE(test::waitUntil([&] { return section.rows().size() == 2; }));
  // The kept node's row is the same object as before, now at index 0 with the new name applied.
  EXPECT_EQ(section.rows().at(0), second);
  EXPECT_EQ(section.rows().at(0)->nameLabel()->text(), QStringLiteral("Renamed"));
  EXPECT_EQ(section.rows().at(1)->node().id, 4);
  EXPECT_EQ(section.dividerCount(), 1);
}

TEST_F(NodeListSectionTest, RowsAreBuiltWhenDrawn) {
  AppViewModelTestPeer::setNodes(vm, nodes(2));
  NodeListSection section(vm, LanguageManager::shared());
  EXPECT_TRUE(section.rows().isEmpty()) << "nothing drawn yet";
  // Before any row exists, the slot already has a height; once drawn, the slot takes its row's
  // height.
  const int expected = section.rowSlots().at(0)->height();
  section.resize(408, 400);
  section.show();
  ASSERT_TRUE(test::waitUntil([&] { return section.rows().size() == 2; }));
  test::settle();
  EXPECT_EQ(section.rowSlots().at(0)->height(), section.rows().at(0)->height());
  // A row without a latency label matches the height its slot had before being drawn.
  EXPECT_EQ(section.rows().at(1)->height(), expected) << "a row without a latency has the expected height";
}

}  // namespace
}  // namespace quillvane::app
