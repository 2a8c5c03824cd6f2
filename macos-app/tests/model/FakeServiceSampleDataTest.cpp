// The fake service program with real-looking data, the way the demo runs
// it: the one real node first, then many places with long names and
// offline nodes, and a long plan name.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <qcoro/qcorotask.h>

#include "model/ApiService.hpp"
#include "model/ApiTransport.hpp"
#include "model/ServiceUrls.hpp"
#include "support/QtTestEnvironment.hpp"

namespace quillvane::app {
namespace {

TEST(FakeServiceSampleData, ServesManyRealLookingNodesAfterTheRealOneAndALongPlan) {
  // The application object must exist before the process and network calls below.
  testsupport::qtApp();
  const QString plan = QStringLiteral("Premium Family Annual Plan - Unlimited Devices and Streaming");
  QProcess program;
  program.start(QStringLiteral(QV_FAKE_SERVICE_PROGRAM),
                {"--user", "ann@example.test:pw", "--node-host", "127.0.0.1", "--node-port", "8443", "--node-sni",
                 "node.test", "--sample-nodes", "400", "--plan-name", plan});
  ASSERT_TRUE(program.waitForStarted(5000));
  // The program prints its base URL as its first line; read it before any request.
  ASSERT_TRUE(program.waitForReadyRead(5000));
  const QString baseUrl = QString::fromUtf8(program.readLine()).trimmed();
  testsupport::clearSettings();
  QSettings().setValue(QLatin1String(ServiceUrls::kBaseUrlKey), baseUrl);
  // Reload so ServiceUrls picks up the base URL just stored.
  ServiceUrls::reload();

  // waitFor drives each coroutine to completion here, so the calls run in order.
  auto auth = QCoro::waitFor(ApiService::login("ann@example.test", "pw"));
  ASSERT_TRUE(auth) << auth.error().description.toStdString();
  auto me = QCoro::waitFor(ApiService::getMe(auth->accessToken));
  ASSERT_TRUE(me) << me.error().description.toStdString();
  ASSERT_TRUE(me->subscription.has_value());
  EXPECT_EQ(me->subscription->status, "ACTIVE");
  EXPECT_EQ(me->subscription->planName, std::optional<QString>(plan));

  auto reply = QCoro::waitFor(ApiService::getNodes(auth->accessToken, std::nullopt));
  ASSERT_TRUE(reply) << reply.error().description.toStdString();
  ASSERT_TRUE(reply->nodes.has_value());
  const QList<NodeInfo>& nodes = *reply->nodes;
  // 400 sample nodes plus the one real node.
  ASSERT_EQ(nodes.size(), 401);
  EXPECT_EQ(nodes.first().port, 8443) << "the real node comes first, so it is the one chosen";
  EXPECT_EQ(nodes.first().status, "ONLINE");
  QSet<qint64> ids;
  int offline = 0;
  int longNames = 0;
  for (const NodeInfo& node : nodes) {
    ids.insert(node.id);
    if (node.status != QLatin1String("ONLINE")) ++offline;
    if (node.name.size() >= 50) ++longNames;
    // Compares addresses to skip the real node, whose host may differ.
    if (&node != &nodes.first()) {
      EXPECT_EQ(node.host, "127.0.0.1") << "a probe of a sample node stays on this machine";
      EXPECT_FALSE(node.flagEmoji.isEmpty());
    }
  }
  EXPECT_EQ(ids.size(), 401) << "ids are unique";
  // Bounds rather than exact counts, so the sample mix may vary.
  EXPECT_GT(offline, 40);
  EXPECT_GT(longNames, 20);
  // Drop kept-alive connections before the program is stopped.
  ApiTransport::networkAccessManager().clearConnectionCache();

  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  // A clean exit code is expected even after terminate.
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
}  // namespace quillvane::app
