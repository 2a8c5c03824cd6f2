// The view model's account flows and node list against the fake service
// over real HTTP on loopback: sign-in, automatic sign-in, the token refresh
// and its failure paths, sign-out, and the node selection rules.
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "../support/ClosedPort.hpp"
#include "../support/TestSettings.hpp"
#include "../support/ViewModelTestPeer.hpp"
#include "FakeService.hpp"
#include "i18n/LanguageManager.hpp"
#include "model/ApiTransport.hpp"
#include "model/AppViewModel.hpp"
#include "model/ServiceUrls.hpp"
#include "model/TokenStore.hpp"
#include "model/engine/EngineLocator.hpp"
#include "platform/InMemorySecretStore.hpp"

namespace quillvane::app {

namespace {

using Peer = AppViewModelTestPeer;
using quillvane::testing::FakeNode;
using quillvane::testing::FakeReply;
using quillvane::testing::FakeService;
using quillvane::testing::FakeUser;

// The account SetUp adds to the fake service. Every sign-in here uses it unless the test adds
// another.
constexpr auto kEmail = "ann@example.test";
constexpr auto kPassword = "secret pw";
// Upper bound in ms for each qWaitFor. The fake's 4 s delays fit within it.
constexpr int kWait = 10000;

FakeReply jsonReply(int status, const char* body) { return FakeReply{status, body, "application/json"}; }

FakeNode fakeNode(int64_t id, std::string status, std::string host = "127.0.0.1") {
  FakeNode node;
  node.id = id;
  node.name = "node " + std::to_string(id);
  node.status = std::move(status);
  node.host = std::move(host);
  return node;
}

using test::closedPort;
using namespace std::chrono_literals;

// Counts the replies to one path that the app's HTTP client has finished.
// The manager hears of a reply before the coroutine waiting on it, and that
// coroutine runs on within the same signal; so once a count is seen from
// outside the signal, the app has handled the reply.
class FinishedReplies {
 public:
  // The path is matched against the URL path only, so query strings do not matter. Replies from
  // every user of the shared manager are counted, including a second view model's.
  explicit FinishedReplies(QString path) {
    m_connection = QObject::connect(&ApiTransport::networkAccessManager(), &QNetworkAccessManager::finished,
                                    [this, path = std::move(path)](QNetworkReply* reply) {
                                      if (reply->url().path() == path) ++m_count;
                                    });
  }
  // The lambda captures this, and the shared manager outlives the counter, so the connection must
  // end here.
  ~FinishedReplies() { QObject::disconnect(m_connection); }
  FinishedReplies(const FinishedReplies&) = delete;
  FinishedReplies& operator=(const FinishedReplies&) = delete;
  int count() const { return m_count; }

 private:
  QMetaObject::Connection m_connection;
  int m_count = 0;
};

class AccountFlowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The shared language store is set to English so that texts such as "Connected" or
    // "Disconnecting…" compare as written.
    LanguageManager::shared().setLanguage(AppLanguage::en);
    // Settings are cleared first, because clearing after pointAt would drop the base URL it
    // stores.
    test::clearSettings();
    m_service.addUser(FakeUser{kEmail, kPassword, "Ann"});
    pointAt(QString::fromStdString(m_service.baseUrl()));
    // The fakes are shared pointers held by the fixture, so tests can drive the engine, root
    // commands and secret store handed to the view model.
    m_vm = std::make_unique<AppViewModel>(AppViewModelSeams{
        .engine = m_engine->seams(test::engineFilesIn(m_dir), m_root),
        .secretStore = m_secrets,
    });
  }

  // Idle connections would keep the fake's workers busy at its stop.
  void TearDown() override { ApiTransport::networkAccessManager().clearConnectionCache(); }

  static void pointAt(const QString& baseUrl) {
    // reload() makes ServiceUrls read the new base URL. Tests also call pointAt mid-test to aim at
    // a closed port.
    test::storeSetting(QLatin1String(ServiceUrls::kBaseUrlKey), baseUrl);
    ServiceUrls::reload();
  }

  // Reads what the view model persisted, through a fresh TokenStore over the same secret store.
  TokenStore::TokenData stored() { return TokenStore(*m_secrets).load(); }

  // Counts only the requests the fake has recorded since the last clearRequests.
  int requestsTo(const std::string& path) const {
    int n = 0;
    for (const auto& r : m_service.requests()) n += r.path == path ? 1 : 0;
    return n;
  }

  // Signs in and waits for the home screen and the node list.
  void signIn() {
    m_vm->login(kEmail, kPassword);
    // An ASSERT inside a helper ends only the helper, not the test.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->authLoading() && !m_vm->nodesLoading(); }, kWait));
    ASSERT_EQ(m_vm->screen(), Screen::home);
    // Clearing here makes request counts in a test body start after the sign-in.
    m_service.clearRequests();
  }

  // Connects to the first node through an engine of the test's own.
  void connect() {
    test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QCoreApplication::applicationFilePath());
    ASSERT_FALSE(m_vm->nodes().isEmpty());
    m_vm->setSelectedNode(m_vm->nodes().first());
    // A connect needs the key that arrives with the node list.
    ASSERT_FALSE(m_vm->psk().isEmpty());
    m_vm->vpnConnect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_vm->isConnected(); }, kWait));
    ASSERT_EQ(m_vm->vpnStatus(), QStringLiteral("Connected"));
  }

  void loadNodesAndWait() {
    m_vm->loadNodes();
    ASSERT_TRUE(m_vm->nodesLoading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->nodesLoading(); }, kWait));
  }

  void expectSignedOut() {
    EXPECT_EQ(m_vm->screen(), Screen::login);
    EXPECT_FALSE(m_vm->accessToken());
    EXPECT_FALSE(Peer::refreshToken(*m_vm));
    EXPECT_FALSE(m_vm->userEmail());
    EXPECT_TRUE(m_vm->nodes().isEmpty());
    EXPECT_TRUE(m_vm->psk().isEmpty());
    EXPECT_EQ(stored(), TokenStore::TokenData{}) << "the token store is empty";
  }

  FakeService m_service;
  QTemporaryDir m_dir;
  std::shared_ptr<platform::InMemorySecretStore> m_secrets = std::make_shared<platform::InMemorySecretStore>();
  std::shared_ptr<test::FakeRootCommands> m_root = std::make_shared<test::FakeRootCommands>();
  std::shared_ptr<test::FakeEngine> m_engine = std::make_shared<test::FakeEngine>();
  std::unique_ptr<AppViewModel> m_vm;
};

TEST_F(AccountFlowsTest, SignInStoresTheSessionLoadsSubscriptionAndNodesThenShowsHome) {
  // Announcements come before changes, so each recorded pair is the state just before one change.
  std::vector<std::pair<Screen, bool>> screenAndLoading;
  QObject::connect(m_vm.get(), &AppViewModel::objectWillChange,
                   [&] { screenAndLoading.emplace_back(m_vm->screen(), m_vm->authLoading()); });
  m_vm->login(kEmail, kPassword);
  EXPECT_TRUE(m_vm->authLoading());
  EXPECT_FALSE(m_vm->authError());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->authLoading(); }, kWait));
  EXPECT_EQ(m_vm->screen(), Screen::home);
  EXPECT_EQ(m_vm->userEmail(), QString::fromLatin1(kEmail));
  EXPECT_EQ(m_vm->userNickname(), QStringLiteral("Ann"));
  EXPECT_EQ(m_vm->subscriptionStatus(), QStringLiteral("ACTIVE"));
  EXPECT_EQ(m_vm->subscriptionPlan(), QStringLiteral("Test plan"));
  EXPECT_EQ(m_vm->subscriptionExpiry(), QStringLiteral("2030-01-01T00:00:00Z"));
  const TokenStore::TokenData session = stored();
  EXPECT_EQ(session.accessToken, m_vm->accessToken());
  EXPECT_EQ(session.refreshToken, Peer::refreshToken(*m_vm));
  EXPECT_EQ(session.email, QString::fromLatin1(kEmail));
  // The home screen is shown before the sign-in's progress ends.
  ASSERT_GE(screenAndLoading.size(), 2u);
  // The last announcement, which precedes the end of loading, already saw the home screen.
  EXPECT_EQ(screenAndLoading.back(), std::make_pair(Screen::home, true));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->nodesLoading(); }, kWait));
  ASSERT_EQ(m_vm->nodes().size(), 1);
  EXPECT_EQ(m_vm->selectedNode()->id, 1);
  EXPECT_FALSE(m_vm->psk().isEmpty());
  // "1" is the version the fake reports first. Later requests send it back as the held version.
  EXPECT_EQ(Peer::cachedNodeVersion(*m_vm), QStringLiteral("1"));
  EXPECT_EQ(requestsTo("/api/auth/login"), 1);
  EXPECT_EQ(requestsTo("/api/user/me"), 1);
  EXPECT_EQ(requestsTo("/api/nodes"), 1);
}

TEST_F(AccountFlowsTest, FailedSignInShowsTheServicesMessageAndStoresNothing) {
  m_vm->login(kEmail, QStringLiteral("wrong"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->authLoading(); }, kWait));
  // The service's message becomes the auth error as it stands.
  EXPECT_EQ(m_vm->authError(), QStringLiteral("Invalid email or password"));
  EXPECT_EQ(m_vm->screen(), Screen::login);
  EXPECT_FALSE(m_vm->accessToken());
  EXPECT_EQ(stored(), TokenStore::TokenData{});
}

TEST_F(AccountFlowsTest, ExpiredTokenIsRefreshedOnceAndTheRequestRetried) {
  signIn();
  const QString oldAccess = *m_vm->accessToken();
  m_service.expireAccessTokens();
  loadNodesAndWait();
  EXPECT_FALSE(m_vm->nodesError());
  // Two node requests, the 401 and the retry, around a single refresh.
  EXPECT_EQ(requestsTo("/api/nodes"), 2);
  EXPECT_EQ(requestsTo("/api/auth/refresh"), 1);
  ASSERT_TRUE(m_vm->accessToken());
  EXPECT_NE(*m_vm->accessToken(), oldAccess);
  EXPECT_EQ(stored().accessToken, m_vm->accessToken()) << "the new tokens are stored";
  EXPECT_EQ(m_vm->screen(), Screen::home);
  // The retry sends the same version as the first run.
  const auto nodeRequests = m_service.requests();
  // After signIn cleared the record, the first and last requests are the two node requests, with
  // the refresh between them.
  EXPECT_EQ(nodeRequests.front().query, nodeRequests.back().query);
}

TEST_F(AccountFlowsTest, FailedRefreshEndsTheSession) {
  signIn();
  m_service.expireAccessTokens();
  m_service.revokeRefreshTokens();
  loadNodesAndWait();
  expectSignedOut();
  // The refresh's message lands in the node error, not in the auth error.
  EXPECT_EQ(m_vm->nodesError(), QStringLiteral("Invalid refresh token"));
  EXPECT_FALSE(m_vm->authError());
  EXPECT_FALSE(m_vm->authLoading());
}

TEST_F(AccountFlowsTest, SignInWhoseUserRequestAndRefreshAnswer401EndsOnTheLoginScreen) {
  // Both the user request and the refresh answer 401. The sign-in gets tokens but no user, ends
  // the session, and never asks for nodes.
  m_service.forceReply("GET", "/api/user/me", jsonReply(401, R"({"message":"Token expired"})"));
  m_service.forceReply("POST", "/api/auth/refresh", jsonReply(401, R"({"message":"Invalid refresh token"})"));
  m_vm->login(kEmail, kPassword);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->authLoading(); }, kWait));
  expectSignedOut();
  EXPECT_FALSE(m_vm->authError());
  EXPECT_EQ(requestsTo("/api/nodes"), 0);
}

TEST_F(AccountFlowsTest, RetryThatFailsEndsTheSessionWithItsError) {
  signIn();
  // The first reply's 401 triggers a real refresh that succeeds, and the retry then gets a 500. A
  // failing retry also ends the session, keeping its own message.
  m_service.forceReplies("GET", "/api/nodes",
                         {jsonReply(401, R"({"message":"Token expired"})"),
                          jsonReply(500, R"({"message":"Database down"})")});
  loadNodesAndWait();
  EXPECT_EQ(requestsTo("/api/auth/refresh"), 1);
  EXPECT_EQ(m_vm->nodesError(), QStringLiteral("Database down"));
  expectSignedOut();
}

TEST_F(AccountFlowsTest, ForbiddenIsNotRefreshedAndKeepsTheSession) {
  signIn();
  const auto nodes = m_vm->nodes();
  // Unlike 401, a 403 brings no refresh, and the session, list and key stay.
  m_service.forceReply("GET", "/api/nodes", jsonReply(403, R"({"message":"No active subscription"})"), 1);
  loadNodesAndWait();
  EXPECT_EQ(m_vm->nodesError(), QStringLiteral("No active subscription"));
  EXPECT_EQ(requestsTo("/api/auth/refresh"), 0);
  EXPECT_TRUE(m_vm->accessToken());
  EXPECT_EQ(m_vm->nodes().size(), nodes.size()) << "the list stays usable";
  EXPECT_FALSE(m_vm->psk().isEmpty());
  // The next load clears the error as soon as it starts.
  m_vm->loadNodes();
  EXPECT_FALSE(m_vm->nodesError());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->nodesLoading(); }, kWait));
}

TEST_F(AccountFlowsTest, StaleStoredSessionWhoseRefreshFailsIsCleared) {
  // A stored session whose access token the service does not accept, with a refresh forced to
  // fail. The wait needs both the refresh attempt and the cleared token.
  TokenStore(*m_secrets).save(QStringLiteral("stale"), QStringLiteral("r"), QString::fromLatin1(kEmail), std::nullopt);
  m_service.forceReply("POST", "/api/auth/refresh", jsonReply(401, R"({"message":"Invalid refresh token"})"));
  m_vm->tryAutoLogin();
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/api/auth/refresh") == 1 && !m_vm->accessToken(); }, kWait));
  expectSignedOut();
}

TEST_F(AccountFlowsTest, AutoLoginRestoresAtOnceThenShowsHome) {
  signIn();
  const auto session = stored();
  AppViewModel second(AppViewModelSeams{.engine = m_engine->seams(test::engineFilesIn(m_dir), m_root),
                                        .secretStore = m_secrets});
  second.tryAutoLogin();
  // The token, e-mail and nickname are checked right after the call without waiting, so
  // tryAutoLogin restores them synchronously from the store.
  EXPECT_EQ(second.accessToken(), session.accessToken);
  EXPECT_EQ(second.userEmail(), QString::fromLatin1(kEmail));
  EXPECT_EQ(second.userNickname(), QStringLiteral("Ann"));
  EXPECT_EQ(second.screen(), Screen::login) << "unchanged until the user data has loaded";
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.screen() == Screen::home; }, kWait));
  EXPECT_EQ(second.subscriptionStatus(), QStringLiteral("ACTIVE"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second.nodesLoading() && !second.nodes().isEmpty(); }, kWait));
}

// An automatic sign-in as one account whose user request is slow, crossed by
// a manual sign-in as another: only the later sign-in's account shows.
TEST_F(AccountFlowsTest, SlowAutomaticSignInCrossedByAManualOneShowsOnlyTheLaterAccount) {
  // Each account gets its own plan and expiry, so the two can be told apart.
  m_service.addUser(FakeUser{"bo@example.test", "pw b", "Bo",
                             R"({"status":"ACTIVE","planName":"Plan B","expiresAt":"2031-01-01T00:00:00Z"})"});
  m_service.setSubscription(kEmail, R"({"status":"ACTIVE","planName":"Plan A","expiresAt":"2030-01-01T00:00:00Z"})");
  signIn();  // stores the first account's session
  AppViewModel second(AppViewModelSeams{.engine = m_engine->seams(test::engineFilesIn(m_dir), m_root),
                                        .secretStore = m_secrets});
  // Replies on the user path are delayed, so the automatic sign-in's request is still open when
  // the manual sign-in starts.
  m_service.delayReplies("GET", "/api/user/me", 4s);
  FinishedReplies userReplies(QStringLiteral("/api/user/me"));
  second.tryAutoLogin();
  // Waits until the automatic sign-in's request has reached the fake, so the manual sign-in really
  // crosses it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/api/user/me") == 1; }, kWait));

  second.login(QStringLiteral("bo@example.test"), QStringLiteral("pw b"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second.authLoading(); }, kWait));
  ASSERT_EQ(second.screen(), Screen::home);
  // Only one user reply has finished by now. The slow one is still pending, and the count reaching
  // 2 below shows it landed.
  ASSERT_EQ(userReplies.count(), 1) << "the slow reply must land after the manual sign-in";
  const auto session = stored();
  ASSERT_EQ(session.email, QStringLiteral("bo@example.test"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return userReplies.count() == 2; }, kWait)) << "the slow reply landed";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second.nodesLoading(); }, kWait));
  // Gives a stale reply time to trigger a node load that must not happen.
  QTest::qWait(500);  // room for a node load that must not be made
  EXPECT_EQ(second.userEmail(), QStringLiteral("bo@example.test"));
  EXPECT_EQ(second.userNickname(), QStringLiteral("Bo"));
  EXPECT_EQ(second.subscriptionPlan(), QStringLiteral("Plan B"));
  EXPECT_EQ(second.subscriptionExpiry(), QStringLiteral("2031-01-01T00:00:00Z"));
  EXPECT_EQ(second.accessToken(), session.accessToken);
  EXPECT_EQ(stored(), session) << "the later account's session stays stored";
  EXPECT_EQ(second.screen(), Screen::home);
  EXPECT_FALSE(second.authLoading());
  EXPECT_EQ(requestsTo("/api/nodes"), 1) << "one node list, the later account's";
}

TEST_F(AccountFlowsTest, AutoLoginWithOnlyTheRefreshTokenDoesNothing) {
  // Only the refresh token key is written. Without an access token, tryAutoLogin sends no request
  // and leaves the store alone.
  m_secrets->write(QStringLiteral("auth.refreshToken"), QStringLiteral("r"));
  m_vm->tryAutoLogin();
  QTest::qWait(300);
  EXPECT_EQ(m_vm->screen(), Screen::login);
  EXPECT_FALSE(m_vm->accessToken());
  EXPECT_TRUE(m_service.requests().empty());
  EXPECT_EQ(stored().refreshToken, QStringLiteral("r")) << "the store is left as it was";
}

TEST_F(AccountFlowsTest, AutoLoginWithTheServiceUnreachableShowsHomeWithoutSubscription) {
  TokenStore(*m_secrets).save(QStringLiteral("a"), QStringLiteral("r"), QString::fromLatin1(kEmail), std::nullopt);
  // Nothing listens on closedPort(), so every request fails to connect, yet the stored session
  // still leads to the home screen.
  pointAt(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
  m_vm->tryAutoLogin();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_vm->screen() == Screen::home; }, kWait));
  EXPECT_FALSE(m_vm->subscriptionStatus());
  EXPECT_EQ(m_vm->accessToken(), QStringLiteral("a"));
  EXPECT_EQ(stored().accessToken, QStringLiteral("a"));
  EXPECT_TRUE(m_vm->nodes().isEmpty()) << "no node list without an active subscription";
}

TEST_F(AccountFlowsTest, RegistrationSendsNicknameOnlyWhenNotEmpty) {
  struct Case {
    const char* email;
    QString nickname;
    std::optional<QString> sent;
  };
  // An empty nickname sends no field. A whitespace-only nickname is sent as it is, untrimmed.
  const Case cases[] = {{"bob@example.test", QString(), std::nullopt},
                        {"cid@example.test", QStringLiteral("  "), QStringLiteral("  ")}};
  for (const Case& c : cases) {
    // Clearing makes lastRequest this case's. The same view model registers twice, the second time
    // while signed in as the first account.
    m_service.clearRequests();
    m_vm->register_(QString::fromLatin1(c.email), QStringLiteral("pw"), c.nickname);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->authLoading(); }, kWait)) << c.email;
    const auto request = m_service.lastRequest("/api/auth/register");
    ASSERT_TRUE(request);
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(request->body)).object();
    EXPECT_EQ(body.contains(QStringLiteral("nickname")), c.sent.has_value()) << c.email;
    if (c.sent) {
      EXPECT_EQ(body.value(QStringLiteral("nickname")).toString(), *c.sent);
    }
    EXPECT_EQ(m_vm->userEmail(), QString::fromLatin1(c.email));
    EXPECT_EQ(m_vm->screen(), Screen::home);
  }
}

TEST_F(AccountFlowsTest, LogoutStopsTheTunnelTellsTheServiceThenEndsTheSession) {
  signIn();
  ASSERT_NO_FATAL_FAILURE(connect());
  const QString access = *m_vm->accessToken();
  m_vm->logout();
  // Straight after logout() the tunnel flag is already false and the status reads
  // "Disconnecting…", while the screen waits for the logout request.
  EXPECT_FALSE(m_vm->isConnected()) << "the disconnect's synchronous part comes first";
  EXPECT_EQ(m_vm->vpnStatus(), QStringLiteral("Disconnecting…"));
  EXPECT_EQ(m_vm->screen(), Screen::home) << "until the logout request has finished";
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_vm->screen() == Screen::login; }, kWait));
  expectSignedOut();
  const auto request = m_service.lastRequest("/api/auth/logout");
  ASSERT_TRUE(request);
  // The logout request carries the access token captured before logout cleared it.
  EXPECT_EQ(request->header("Authorization"), "Bearer " + access.toStdString());
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_root->commands().size() == 3; }, kWait)) << "routes deleted";
}

// Logging out while a connect is under way stops its engine as a disconnect
// does, whether the engine is still being prepared or already starting: no
// tunnel comes up (or stays up) behind the login screen.
TEST_F(AccountFlowsTest, LogoutWhileConnectingStopsTheEngine) {
  struct Case {
    const char* name;
    bool launched;  // the engine runs already (starting), else the connect is being prepared
  };
  test::storeSetting(QLatin1String(kBinaryPathSettingsKey), QCoreApplication::applicationFilePath());
  // With no output, the fake engine never reports the tunnel up, so the connect stays loading.
  m_engine->setOutput({});  // the tunnel never comes up by itself
  for (const Case c : {Case{"preparing", false}, Case{"starting", true}}) {
    SCOPED_TRACE(c.name);
    // The second case signs in again on the same view model, which the first case left on the
    // login screen.
    signIn();
    ASSERT_FALSE(m_vm->nodes().isEmpty());
    m_vm->setSelectedNode(m_vm->nodes().first());
    const int launchesBefore = m_engine->launches();
    // The pid the coming launch will get. The first case launches once, so the second case expects
    // kFirstPid + 1.
    const qint32 pid = test::FakeEngine::kFirstPid + launchesBefore;
    // Held privileges keep the connect in preparation. Releasing them after logout lets the engine
    // launch, and it must then be stopped.
    if (!c.launched) m_engine->holdPrivileges();
    m_vm->vpnConnect();
    if (c.launched) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return Peer::engine(*m_vm).state() == EngineState::starting; }, kWait));
    }
    ASSERT_TRUE(m_vm->isVpnLoading());
    m_vm->logout();
    m_engine->releasePrivileges();
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_vm->screen() == Screen::login; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_engine->launches() == launchesBefore + 1; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_engine->running(pid) && Peer::engine(*m_vm).idle(); }, kWait))
        << "the engine got SIGTERM";
    EXPECT_FALSE(m_vm->isConnected());
    EXPECT_FALSE(m_vm->isVpnLoading());
  }
}

// Log out while a token refresh is slow: the refresh reply that lands after
// the session ended changes nothing, whichever request it was for, and also
// when the user has signed in again in the meantime.
struct LateRefreshCase {
  const char* name;
  bool userRequest;  // the current-user request of an automatic sign-in, else the node list
  bool signInAgain;  // a new sign-in before the late reply lands
};

class LateRefreshCases : public AccountFlowsTest, public ::testing::WithParamInterface<LateRefreshCase> {};

TEST_P(LateRefreshCases, ChangesNothingAfterLogout) {
  const LateRefreshCase& c = GetParam();
  signIn();
  m_service.expireAccessTokens();
  // The refresh reply is delayed 4 s, so the logout, and the optional new sign-in, happen before
  // it lands.
  m_service.delayReplies("POST", "/api/auth/refresh", 4s);
  FinishedReplies refreshes(QStringLiteral("/api/auth/refresh"));
  if (c.userRequest) {
    // With expired tokens, the automatic sign-in's user request gets a 401 and sends a refresh.
    m_vm->tryAutoLogin();
  } else {
    m_vm->loadNodes();
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/api/auth/refresh") == 1; }, kWait));
  m_vm->logout();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_vm->screen() == Screen::login; }, kWait));
  std::optional<TokenStore::TokenData> session;
  if (c.signInAgain) {
    m_vm->login(kEmail, kPassword);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->authLoading(); }, kWait));
    ASSERT_EQ(m_vm->screen(), Screen::home);
    // The new session's own node list, so its request is counted below.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->nodes().isEmpty(); }, kWait));
    session = stored();
  }
  const std::string retried = c.userRequest ? "/api/user/me" : "/api/nodes";
  // The baseline is taken after any new sign-in, so only a retry caused by the late reply can
  // raise it.
  const int requestsBefore = requestsTo(retried);
  ASSERT_EQ(refreshes.count(), 0) << "the refresh reply must land after the sign-out";

  ASSERT_TRUE(QTest::qWaitFor([&] { return refreshes.count() == 1; }, kWait)) << "the slow refresh landed";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->nodesLoading(); }, kWait));
  QTest::qWait(500);  // room for a retry that must not be made
  EXPECT_EQ(requestsTo(retried), requestsBefore) << "no retry for an ended session";
  if (session) {
    EXPECT_EQ(stored(), *session) << "the new session's tokens stay";
    EXPECT_EQ(m_vm->accessToken(), session->accessToken);
    EXPECT_EQ(Peer::refreshToken(*m_vm), session->refreshToken);
    EXPECT_EQ(m_vm->screen(), Screen::home);
  } else {
    expectSignedOut();
    EXPECT_FALSE(m_vm->subscriptionStatus());
    EXPECT_FALSE(m_vm->selectedNode());
  }
}

// Each test takes its name from the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Flows, LateRefreshCases,
    ::testing::Values(LateRefreshCase{"NodeList", false, false}, LateRefreshCase{"CurrentUser", true, false},
                      LateRefreshCase{"NodeListThenSignedInAgain", false, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The session ends but the tunnel stays up: the status goes on saying so.
TEST_F(AccountFlowsTest, FailedRefreshWhileConnectedKeepsTheConnectedStatus) {
  signIn();
  ASSERT_NO_FATAL_FAILURE(connect());
  m_service.expireAccessTokens();
  m_service.revokeRefreshTokens();
  // The failed refresh ends the session, but the tunnel stays up.
  loadNodesAndWait();
  expectSignedOut();
  EXPECT_TRUE(m_vm->isConnected());
  EXPECT_EQ(m_vm->vpnStatus(), QStringLiteral("Connected"));
}

TEST_F(AccountFlowsTest, LogoutWithTheServiceUnreachableStillSignsOut) {
  signIn();
  // The service becomes unreachable after sign-in. The logout request fails, yet the local
  // sign-out still happens.
  pointAt(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort()));
  m_vm->logout();
  ASSERT_TRUE(QTest::qWaitFor([&] { return m_vm->screen() == Screen::login; }, kWait));
  expectSignedOut();
}

TEST_F(AccountFlowsTest, LoadWithoutASessionChangesNothing) {
  int notifications = 0;
  QObject::connect(m_vm.get(), &AppViewModel::objectWillChange, [&] { ++notifications; });
  m_vm->loadNodes();
  // Without a session, loadNodes returns without loading or announcing.
  EXPECT_FALSE(m_vm->nodesLoading());
  EXPECT_EQ(notifications, 0);
}

TEST_F(AccountFlowsTest, OverlappingLoadsEachCompleteAndApply) {
  signIn();
  m_service.setNodes({fakeNode(4, "ONLINE"), fakeNode(5, "ONLINE")});
  m_service.setNodesVersion("2");
  m_vm->loadNodes();
  // The second load starts before the first finishes, so both send the held version "1" and both
  // replies apply.
  m_vm->loadNodes();
  ASSERT_TRUE(QTest::qWaitFor([&] { return requestsTo("/api/nodes") == 2 && !m_vm->nodesLoading(); }, kWait));
  QTest::qWait(300);
  EXPECT_EQ(m_vm->nodes().size(), 2);
  // The old selection, id 1, is not in the new list, so the first node whose status is "ONLINE",
  // id 4, is chosen.
  EXPECT_EQ(m_vm->selectedNode()->id, 4);
  EXPECT_EQ(Peer::cachedNodeVersion(*m_vm), QStringLiteral("2"));
  for (const auto& r : m_service.requests()) EXPECT_EQ(r.query.at("version"), "1") << "both sent the version held";
}

// What stays selected after a reload.
struct SelectionCase {
  const char* name;
  std::optional<int64_t> selectedBefore;  // id selected from the first list
  std::vector<FakeNode> newList;
  std::optional<int64_t> selectedAfter;
  bool oldRecordKept = false;  // the selection still holds the first list's record
};

class NodeSelectionCases : public AccountFlowsTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(NodeSelectionCases, FollowsTheRules) {
  const SelectionCase& c = GetParam();
  // The first list has 1 offline and 2 and 3 online, all on host 127.0.0.1.
  m_service.setNodes({fakeNode(1, "OFFLINE"), fakeNode(2, "ONLINE"), fakeNode(3, "ONLINE")});
  signIn();
  if (c.selectedBefore) {
    for (const NodeInfo& n : m_vm->nodes()) {
      if (n.id == *c.selectedBefore) m_vm->setSelectedNode(n);
    }
  } else {
    m_vm->setSelectedNode(std::nullopt);
  }
  m_service.setNodes(c.newList);
  // A new version, so the reload is not answered as cached.
  m_service.setNodesVersion("2");
  loadNodesAndWait();
  ASSERT_EQ(m_vm->nodes().size(), static_cast<qsizetype>(c.newList.size()));
  ASSERT_EQ(m_vm->selectedNode().has_value(), c.selectedAfter.has_value());
  if (c.selectedAfter) {
    EXPECT_EQ(m_vm->selectedNode()->id, *c.selectedAfter);
    // The host tells the records apart. A kept selection keeps the first list's record even when
    // the new list changes that node.
    EXPECT_EQ(m_vm->selectedNode()->host, c.oldRecordKept ? QStringLiteral("127.0.0.1") : QStringLiteral("127.0.0.2"));
  }
}

// A selected id that is still listed stays selected. Otherwise the first node whose status is
// exactly "ONLINE" is taken. With none online, or an empty list, nothing is selected.
INSTANTIATE_TEST_SUITE_P(
    Reload, NodeSelectionCases,
    ::testing::Values(
        SelectionCase{"KeptWithItsOldRecord", 3, {fakeNode(3, "OFFLINE", "127.0.0.2"), fakeNode(2, "ONLINE", "127.0.0.2")}, 3, true},
        SelectionCase{"GoneGivesFirstOnline", 3, {fakeNode(1, "OFFLINE", "127.0.0.2"), fakeNode(5, "ONLINE", "127.0.0.2")}, 5},
        SelectionCase{"NoneYetTakesThirdWhenFirstTwoOffline",
                      std::nullopt,
                      {fakeNode(6, "OFFLINE", "127.0.0.2"), fakeNode(7, "MAINTENANCE", "127.0.0.2"), fakeNode(8, "ONLINE", "127.0.0.2")},
                      8},
        SelectionCase{"LowerCaseOnlineDoesNotCount", 3, {fakeNode(9, "online", "127.0.0.2")}, std::nullopt},
        SelectionCase{"EmptyListClearsTheSelection", 2, {}, std::nullopt}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(AccountFlowsTest, CachedReplyKeepsListAndSelectionButStoresVersionAndKey) {
  signIn();
  const NodeInfo selected = *m_vm->selectedNode();
  m_service.setPsk("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
  m_service.setNodes({fakeNode(42, "ONLINE")});
  // With version "1" still held, the fake answers cached. The list and selection stay although the
  // fake now lists node 42, while the new key is still taken.
  loadNodesAndWait();  // same version "1": cached
  EXPECT_EQ(m_service.lastRequest("/api/nodes")->query.at("version"), "1");
  EXPECT_EQ(m_vm->nodes().size(), 1);
  EXPECT_EQ(m_vm->nodes().front().id, selected.id);
  EXPECT_EQ(m_vm->selectedNode()->id, selected.id);
  EXPECT_EQ(m_vm->psk(), QStringLiteral("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"));
}

TEST_F(AccountFlowsTest, ListlessReplyKeepsListAndSelection) {
  signIn();
  // A 200 with a version and a key but no list: the list and selection stay, while the key and
  // version are stored.
  m_service.forceReply("GET", "/api/nodes", jsonReply(200, R"({"version":"9","psk":"k2","cached":false})"), 1);
  loadNodesAndWait();
  EXPECT_EQ(m_vm->nodes().size(), 1);
  EXPECT_TRUE(m_vm->selectedNode());
  EXPECT_EQ(m_vm->psk(), QStringLiteral("k2"));
  EXPECT_EQ(Peer::cachedNodeVersion(*m_vm), QStringLiteral("9"));
}

TEST_F(AccountFlowsTest, LatencyResultsSurviveAReload) {
  signIn();
  const NodeInfo node = m_vm->nodes().front();
  m_vm->pingNode(node);
  // The default of true makes a missing entry count as still pinging, so the wait ends only once
  // this node's entry is false.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !m_vm->pingingNodes().value(node.id, true); }, kWait));
  const qint64 result = m_vm->pingResults().value(node.id);
  m_service.setNodesVersion("2");
  loadNodesAndWait();
  // The default of -2 tells a missing entry apart from any stored result. Results keyed by id
  // outlive a reload with a new version.
  EXPECT_EQ(m_vm->pingResults().value(node.id, -2), result);
}

}  // namespace
}  // namespace quillvane::app
