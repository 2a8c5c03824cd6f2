// The latency probe against local listeners: tcpPing itself, and pingNode's
// marks and results in the view model.
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

#include "../support/ClosedPort.hpp"
#include "../support/ViewModelTestPeer.hpp"
#include "model/AppViewModel.hpp"
#include "model/LatencyProbe.hpp"

namespace quillvane::app {
namespace {

using test::closedPort;

// Fields start at values tcpPing never delivers: -2 marks "no result yet", since results are
// either -1 for a failure or a millisecond count of 0 or more.
struct Probe {
  qint64 result = -2;
  int deliveries = 0;
  qint64 elapsedMs = 0;
};

// Runs tcpPing on this (GUI) thread and waits a little past the time-out,
// so a second delivery would be seen.
Probe pingHere(const QString& host, quint16 port, int waitMs = 3400) {
  Probe probe;
  QObject context;
  QElapsedTimer clock;
  clock.start();
  // The lambda captures probe and clock by reference, which is sound only because pingHere stays
  // inside this frame until the wait below ends.
  tcpPing(host, port, &context, [&](qint64 result) {
    ++probe.deliveries;
    probe.result = result;
    probe.elapsedMs = clock.elapsed();
  });
  // qWait runs this thread's event loop, so a callback delivered on this thread can arrive during
  // the wait.
  QTest::qWait(waitMs);
  return probe;
}

TEST(TcpPing, AcceptingPortGivesMillisecondsOnce) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  const Probe probe = pingHere(QStringLiteral("127.0.0.1"), server.serverPort());
  // The 3000 ms upper bound on the result also puts the time-out inside the 3400 ms wait, so a
  // second delivery from it would be counted here.
  EXPECT_EQ(probe.deliveries, 1) << "the time-out finds the probe delivered";
  EXPECT_GE(probe.result, 0);
  EXPECT_LT(probe.result, 3000);
}

TEST(TcpPing, RefusedPortGivesMinusOneWithoutWaitingForTheTimeOut) {
  const quint16 port = closedPort();
  ASSERT_NE(port, 0);
  const Probe probe = pingHere(QStringLiteral("127.0.0.1"), port);
  EXPECT_EQ(probe.deliveries, 1);
  EXPECT_EQ(probe.result, -1);
  // A refused connect must be reported well before the time-out; 2000 ms leaves room on a slow
  // machine.
  EXPECT_LT(probe.elapsedMs, 2000);
}

TEST(TcpPing, PortZeroFails) {
  const Probe probe = pingHere(QStringLiteral("127.0.0.1"), 0);
  EXPECT_EQ(probe.deliveries, 1);
  EXPECT_EQ(probe.result, -1);
}

TEST(TcpPing, UnresolvableNameFails) {
  // The .invalid top-level domain is reserved and never resolves, so this takes the lookup-failure
  // path.
  const Probe probe = pingHere(QStringLiteral("no-such-node.invalid"), 443);
  EXPECT_EQ(probe.deliveries, 1);
  EXPECT_EQ(probe.result, -1);
}

TEST(LatencyProbeThread, DeliversOnItsOwnThread) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  LatencyProbe probe;
  // Atomics because the callback is expected to run on the probe's own thread while the test
  // thread polls these values.
  std::atomic<bool> offGuiThread = false;
  std::atomic<qint64> result = -2;
  QThread* gui = QThread::currentThread();
  probe.probe(QStringLiteral("127.0.0.1"), server.serverPort(), [&](qint64 ms) {
    offGuiThread = QThread::currentThread() != gui;
    result = ms;
  });
  // Polls until the callback replaces the -2 sentinel, with a 4000 ms limit.
  ASSERT_TRUE(QTest::qWaitFor([&] { return result.load() != -2; }, 4000));
  EXPECT_GE(result.load(), 0);
  EXPECT_TRUE(offGuiThread.load());
}

class PingNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_server.listen(QHostAddress::LocalHost)); }

  // The port is a qint64 so the last test can pass ports that do not fit in 16 bits.
  NodeInfo node(qint64 id, qint64 port) const {
    NodeInfo n;
    n.id = id;
    n.host = QStringLiteral("127.0.0.1");
    n.port = port;
    return n;
  }

  // Drains every pending connection and counts it; deleteLater frees each socket on a later
  // event-loop pass.
  int acceptedConnections() {
    int count = 0;
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
      ++count;
      socket->deleteLater();
    }
    return count;
  }

  QTcpServer m_server;
  AppViewModel m_vm{test::fakeSeams()};
};

TEST_F(PingNodeTest, TwoPressesStartOneProbeAndALaterPressANewOne) {
  const NodeInfo n = node(5, m_server.serverPort());
  int notifications = 0;
  QObject::connect(&m_vm, &AppViewModel::objectWillChange, [&] { ++notifications; });
  m_vm.pingNode(n);
  EXPECT_EQ(m_vm.pingingNodes().value(5), true) << "marked at once";
  EXPECT_EQ(notifications, 1);
  m_vm.pingNode(n);
  EXPECT_EQ(notifications, 1) << "the second press does nothing";
  // The default of true makes a missing key read as still pinging, so the wait ends only once the
  // mark is kept and reads false.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm.pingingNodes().value(5, true); }, 4000));
  // The -2 default makes a missing result fail the check against 0.
  EXPECT_GE(m_vm.pingResults().value(5, -2), 0);
  // Three in total: the mark set on the first press, then the result and the cleared mark, each
  // announced once.
  EXPECT_EQ(notifications, 3) << "result and mark, each announced";
  // Gives the server's event loop time to queue the incoming connection, so a count of 1 shows the
  // second press opened none.
  QTest::qWait(100);
  EXPECT_EQ(acceptedConnections(), 1);

  // A press after the result starts a new probe; its result replaces the old.
  m_server.close();
  m_vm.pingNode(n);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm.pingingNodes().value(5, true); }, 4000));
  EXPECT_EQ(m_vm.pingResults().value(5), -1);
}

TEST_F(PingNodeTest, TwoNodesEachGetTheirOwnEntries) {
  const quint16 closed = closedPort();
  m_vm.pingNode(node(1, m_server.serverPort()));
  m_vm.pingNode(node(2, closed));
  EXPECT_TRUE(m_vm.pingingNodes().value(1));
  EXPECT_TRUE(m_vm.pingingNodes().value(2));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !m_vm.pingingNodes().value(1, true) && !m_vm.pingingNodes().value(2, true); }, 4000));
  EXPECT_GE(m_vm.pingResults().value(1, -2), 0);
  EXPECT_EQ(m_vm.pingResults().value(2), -1);
}

TEST_F(PingNodeTest, PortOutsideSixteenBitsFailsAtOnceAndClearsTheMark) {
  // -1, 65536 and 2^40 all fall outside quint16; the checks run straight after each call with no
  // wait, so the failure must be recorded synchronously.
  for (const qint64 port : {qint64{-1}, qint64{65536}, qint64{1} << 40}) {
    m_vm.pingNode(node(9, port));
    EXPECT_EQ(m_vm.pingResults().value(9, -2), -1) << port;
    EXPECT_FALSE(m_vm.pingingNodes().value(9, true)) << port;
  }
}

}  // namespace
}  // namespace quillvane::app
