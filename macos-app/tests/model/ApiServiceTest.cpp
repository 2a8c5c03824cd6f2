// The API client against the fake service over real HTTP on loopback.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcorotask.h>

#include "FakeService.hpp"
#include "model/ApiService.hpp"
#include "model/ApiTransport.hpp"
#include "model/ServiceUrls.hpp"
#include "support/QtTestEnvironment.hpp"

using namespace quillvane::app;
using quillvane::testing::FakeReply;
using quillvane::testing::FakeService;
using quillvane::testing::FakeUser;

namespace {

constexpr auto kEmail = "ann@example.test";
constexpr auto kPassword = "secret pw";

// Clears the test settings first, so no base URL or other value from an earlier test survives,
// then writes the new base URL and calls ServiceUrls::reload so later ApiService calls read this
// address.
void pointAppAt(const QString& baseUrl) {
  testsupport::clearSettings();
  QSettings().setValue(QLatin1String(ServiceUrls::kBaseUrlKey), baseUrl);
  ServiceUrls::reload();
}

// Parses a recorded request body as JSON. A body that is not a JSON object yields an empty
// QJsonObject, so the size and key checks then fail instead of crashing.
QJsonObject bodyOf(const quillvane::testing::RecordedRequest& r) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

// Each test gets its own FakeService with one registered account, and the app's settings point at
// that fake before the test body runs.
class ApiServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::qtApp();
    // The user is added before the app is pointed at the fake, so every test can sign in at once.
    service_.addUser(FakeUser{kEmail, kPassword, "Ann"});
    pointAppAt(QString::fromStdString(service_.baseUrl()));
  }

  // Idle connections would keep the fake's workers busy at its stop.
  void TearDown() override { ApiTransport::networkAccessManager().clearConnectionCache(); }

  // ASSERT_* cannot be used in a function that returns a value, so a failed login is only reported
  // here, with the error's description.
  AuthResponse signIn() {
    auto r = QCoro::waitFor(ApiService::login(kEmail, kPassword));
    EXPECT_TRUE(r) << r.error().description.toStdString();
    return r.value();
  }

  // Serves the API on loopback and records every request. Tests read those records through
  // lastRequest and requests.
  FakeService service_;
};

// Login is a JSON POST with no bearer token. It sends the credentials, platform "MACOS" and the
// device fingerprint, and gets back both tokens and the user.
TEST_F(ApiServiceTest, LoginPostsCredentialsWithFingerprintAndReadsReply) {
  auto r = QCoro::waitFor(ApiService::login(kEmail, kPassword));
  ASSERT_TRUE(r) << r.error().description.toStdString();
  EXPECT_EQ(r->user.email, kEmail);
  EXPECT_EQ(r->user.nickname, std::optional<QString>("Ann"));
  EXPECT_FALSE(r->accessToken.isEmpty());
  EXPECT_FALSE(r->refreshToken.isEmpty());

  // lastRequest gives the newest recorded request to that path, or an empty optional if none
  // reached the fake.
  auto req = service_.lastRequest("/api/auth/login");
  ASSERT_TRUE(req);
  EXPECT_EQ(req->method, "POST");
  EXPECT_EQ(req->header("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_FALSE(req->header("Authorization"));
  const QJsonObject body = bodyOf(*req);
  // Exactly four keys, so login sends no nickname or other extra field.
  EXPECT_EQ(body.size(), 4);
  EXPECT_EQ(body.value("email").toString(), kEmail);
  EXPECT_EQ(body.value("password").toString(), kPassword);
  EXPECT_EQ(body.value("platform").toString(), "MACOS");
  EXPECT_EQ(body.value("deviceFingerprint").toString(), ApiService::deviceFingerprint());
  EXPECT_FALSE(body.value("deviceFingerprint").toString().isEmpty());
}

TEST_F(ApiServiceTest, RegisterWritesNicknameOnlyWhenGiven) {
  // Without a nickname, the key is left out of the body rather than sent as null.
  // QJsonObject::keys comes back sorted, hence the alphabetical list.
  auto plain = QCoro::waitFor(ApiService::register_("bob@example.test", "pw", std::nullopt));
  ASSERT_TRUE(plain) << plain.error().description.toStdString();
  EXPECT_FALSE(plain->user.nickname);
  EXPECT_EQ(bodyOf(*service_.lastRequest("/api/auth/register")).keys(),
            (QStringList{"deviceFingerprint", "email", "password", "platform"}));

  auto named = QCoro::waitFor(ApiService::register_("cid@example.test", "pw", QString("Cid")));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->user.nickname, std::optional<QString>("Cid"));
  EXPECT_EQ(bodyOf(*service_.lastRequest("/api/auth/register")).value("nickname").toString(), "Cid");

  // Registering the same email again is a 409. The server's message passes through as the
  // description under the "ApiService" domain.
  auto again = QCoro::waitFor(ApiService::register_("cid@example.test", "pw", std::nullopt));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), (ApiError{"ApiService", 409, "Email already registered"}));
}

// Replies outside 200-299: the description is "message", else "error", else
// "Request failed"; only an object of texts counts.
TEST_F(ApiServiceTest, ErrorStatusPicksTheDescription) {
  const AuthResponse auth = signIn();
  struct Case {
    int status;
    std::string body;
    std::string contentType;
    QString description;
  };
  // Traced through the rule above: "message" wins over "error" when both are present, and an empty
  // message still counts. A null, a nested object or a number beside the message, an array body or
  // an unknown key all fall back to "Request failed". The 302 carries no Location, so it ends as
  // an error status like the rest.
  const Case cases[] = {
      {401, R"({"message":"Session expired"})", "application/json", "Session expired"},
      {400, R"({"error":"Bad input"})", "application/json", "Bad input"},
      {400, R"({"error":"Bad input","message":"Try again"})", "application/json", "Try again"},
      {500, "<html><body>Oops</body></html>", "text/html", "Request failed"},
      {500, "", "text/plain", "Request failed"},
      {403, R"({"message":"Forbidden","code":12})", "application/json", "Request failed"},
      {418, R"({"message":""})", "application/json", ""},
      {400, R"({"message":null})", "application/json", "Request failed"},
      {400, R"({"message":{"text":"x"}})", "application/json", "Request failed"},
      {400, R"(["message"])", "application/json", "Request failed"},
      {404, R"({"detail":"nothing"})", "application/json", "Request failed"},
      {302, R"({"message":"moved"})", "application/json", "moved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The count 1 overrides only the next GET, so each iteration sees its own reply and later
    // requests reach the fake's normal handler.
    service_.forceReply("GET", "/api/user/me", FakeReply{c.status, c.body, c.contentType}, 1);
    auto r = QCoro::waitFor(ApiService::getMe(auth.accessToken));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ApiError{"ApiService", c.status, c.description}));
  }
  // A POST takes the same road.
  auto bad = QCoro::waitFor(ApiService::login(kEmail, "wrong"));
  // A wrong password gets the fake's own 401 message through the same error path as a GET.
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (ApiError{"ApiService", 401, "Invalid email or password"}));
}

TEST_F(ApiServiceTest, UnreadableSuccessIsTheReadersError) {
  // The user object lacks the email that the forced sign-in reply further down carries, so a 2xx
  // status alone does not make the reply usable.
  service_.forceReply("POST", "/api/auth/login",
                      FakeReply{200, R"({"accessToken":"a","refreshToken":"r","user":{"id":"1"}})"}, 1);
  auto r = QCoro::waitFor(ApiService::login(kEmail, kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().domain, ApiErrorDomain::kJsonReader);
  // The failure belongs to the JSON reader's domain, with its MissingValue code, not to
  // ApiService.
  EXPECT_EQ(r.error().code, static_cast<qint64>(JsonReadError::MissingValue));
}

// A GET carries the bearer token and no Content-Type. Refresh is a POST with no bearer, its token
// only in the body. Logout is a POST with both the bearer and the refresh-token body.
TEST_F(ApiServiceTest, AuthorizationHeaders) {
  const AuthResponse auth = signIn();
  ASSERT_TRUE(QCoro::waitFor(ApiService::getMe(auth.accessToken)));
  auto me = service_.lastRequest("/api/user/me");
  EXPECT_EQ(me->method, "GET");
  EXPECT_EQ(me->header("Authorization"), "Bearer " + auth.accessToken.toStdString());
  EXPECT_FALSE(me->header("Content-Type"));

  auto refreshed = QCoro::waitFor(ApiService::refreshTokens(auth.refreshToken));
  ASSERT_TRUE(refreshed) << refreshed.error().description.toStdString();
  auto refresh = service_.lastRequest("/api/auth/refresh");
  EXPECT_FALSE(refresh->header("Authorization"));
  EXPECT_EQ(bodyOf(*refresh), (QJsonObject{{"refreshToken", auth.refreshToken}}));

  // The logout result is not examined; the test checks only what was sent.
  QCoro::waitFor(ApiService::logout(refreshed->accessToken, refreshed->refreshToken));
  auto logout = service_.lastRequest("/api/auth/logout");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->header("Authorization"), "Bearer " + refreshed->accessToken.toStdString());
  EXPECT_EQ(logout->header("Content-Type"), std::optional<std::string>("application/json"));
  EXPECT_EQ(bodyOf(*logout), (QJsonObject{{"refreshToken", refreshed->refreshToken}}));
}

TEST_F(ApiServiceTest, ExpiredTokenGives401AndRefreshRecovers) {
  const AuthResponse auth = signIn();
  // Tokens issued so far become invalid, so the same access token now fails with the fake's "Token
  // expired" 401.
  service_.expireAccessTokens();
  auto expired = QCoro::waitFor(ApiService::getNodes(auth.accessToken, std::nullopt));
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), (ApiError{"ApiService", 401, "Token expired"}));

  // The refresh token still works after the access token expired, and the new access token is
  // accepted.
  auto fresh = QCoro::waitFor(ApiService::refreshTokens(auth.refreshToken));
  ASSERT_TRUE(fresh);
  auto nodes = QCoro::waitFor(ApiService::getNodes(fresh->accessToken, std::nullopt));
  ASSERT_TRUE(nodes) << nodes.error().description.toStdString();
  ASSERT_TRUE(nodes->nodes);
  EXPECT_EQ(nodes->nodes->size(), 1);
  // A fresh node list comes with a non-empty PSK.
  EXPECT_FALSE(nodes->psk.isEmpty());

  // A refresh token is good once.
  auto reused = QCoro::waitFor(ApiService::refreshTokens(auth.refreshToken));
  // Using the first refresh token a second time is refused with 401, because the refresh above
  // used it up.
  ASSERT_FALSE(reused);
  EXPECT_EQ(reused.error().code, 401);
}

TEST_F(ApiServiceTest, NodesVersionQuery) {
  const AuthResponse auth = signIn();
  // The fake reports this version, so only a request naming exactly this text gets the cached
  // answer.
  service_.setNodesVersion("1.0 beta&x=y+z/ü#");
  struct Case {
    std::optional<QString> version;
    std::string target;
    bool cached;
  };
  // An absent or empty version adds no query at all, and a different version gets the full list.
  // The matching version is percent-encoded per character: space %20, & %26, = %3D, + %2B, / %2F,
  // ü as UTF-8 %C3%BC, # %23. None of these can then split or end the query.
  const Case cases[] = {
      {std::nullopt, "/api/nodes", false},
      {QString(""), "/api/nodes", false},
      {QString("v0"), "/api/nodes?version=v0", false},
      {QString::fromUtf8("1.0 beta&x=y+z/ü#"), "/api/nodes?version=1.0%20beta%26x%3Dy%2Bz%2F%C3%BC%23", true},
  };
  for (const Case& c : cases) {
    auto r = QCoro::waitFor(ApiService::getNodes(auth.accessToken, c.version));
    ASSERT_TRUE(r) << r.error().description.toStdString();
    auto req = service_.lastRequest("/api/nodes");
    EXPECT_EQ(req->target, c.target);
    EXPECT_EQ(r->cached, c.cached);
    // A cached reply carries no node list; a fresh one always does.
    EXPECT_EQ(r->nodes.has_value(), !c.cached);
    if (c.cached) {
      // The fake decodes the parameter back to the exact original text, so nothing was lost in
      // encoding.
      EXPECT_EQ(req->query.at("version"), "1.0 beta&x=y+z/ü#");
    }
  }
}

TEST_F(ApiServiceTest, LogoutNeverFails) {
  const AuthResponse auth = signIn();
  const FakeReply replies[] = {{204, "", "application/json"},
                               {500, "<html/>", "text/html"},
                               {200, "not json", "text/plain"},
                               {200, "null", "application/json"}};
  for (const FakeReply& reply : replies) {
    // Each forced reply (an empty 204, an HTML 500, non-JSON and JSON null 200s) is one that
    // logout must swallow without an error result.
    service_.forceReply("POST", "/api/auth/logout", reply, 1);
    QCoro::waitFor(ApiService::logout(auth.accessToken, auth.refreshToken));
  }
  // One login plus one request per forced reply, so logout never retried.
  EXPECT_EQ(service_.requests().size(), 1u + std::size(replies));

  // An unreachable service: a port that was just closed.
  QTcpServer closed;
  // Listening and then closing leaves a loopback port with no listener, so connecting there is
  // refused at once instead of timing out.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 port = closed.serverPort();
  closed.close();
  pointAppAt(QStringLiteral("http://127.0.0.1:%1/").arg(port));
  // Logout to the dead address still returns. The getMe after it shows that address gives a
  // network-domain ConnectionRefusedError.
  QCoro::waitFor(ApiService::logout(auth.accessToken, auth.refreshToken));
  auto refused = QCoro::waitFor(ApiService::getMe(auth.accessToken));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().domain, ApiErrorDomain::kNetwork);
  EXPECT_EQ(refused.error().code, QNetworkReply::ConnectionRefusedError);
}

// A redirect is followed only to the same origin (scheme, host and port);
// any other is a request error, and the other origin hears nothing: neither
// the bearer token nor the refresh token in a POST body.
TEST_F(ApiServiceTest, RedirectsAreFollowedOnlyWithinTheOrigin) {
  const AuthResponse auth = signIn();
  // A second fake on another port stands for a foreign origin; its request log must stay empty in
  // every case.
  FakeService other;
  const std::string otherUrl = other.baseUrl();
  const std::string ownUrl = service_.baseUrl();
  // Same host and port as the own service but the https scheme, hence a different origin.
  const std::string httpsUrl = "https://127.0.0.1:" + std::to_string(service_.port()) + "/";
  struct Case {
    const char* method;
    const char* path;
    int status;
    std::string location;
    bool followed;
  };
  const Case cases[] = {
      {"GET", "/api/user/me", 302, otherUrl + "api/user/me", false},
      {"GET", "/api/user/me", 307, otherUrl + "api/user/me", false},
      {"GET", "/api/nodes", 301, otherUrl + "api/nodes", false},
      {"POST", "/api/auth/refresh", 307, otherUrl + "api/auth/refresh", false},
      {"POST", "/api/auth/refresh", 308, otherUrl + "api/auth/refresh", false},
      // Another scheme is another origin, even towards https.
      {"GET", "/api/user/me", 302, httpsUrl + "api/user/me", false},
      {"GET", "/api/user/me", 307, ownUrl + "api/user/me", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + std::to_string(c.status) + " " + c.location);
    other.clearRequests();
    service_.forceReply(c.method, c.path, FakeReply{c.status, "", "text/plain", {{"Location", c.location}}}, 1);
    // Folds the three calls' different result types into one pass/fail value for the checks below.
    ApiResult<bool> outcome = ApiError{};
    if (std::string(c.path) == "/api/user/me") {
      auto r = QCoro::waitFor(ApiService::getMe(auth.accessToken));
      outcome = r ? ApiResult<bool>(true) : ApiResult<bool>(r.error());
    } else if (std::string(c.path) == "/api/nodes") {
      auto r = QCoro::waitFor(ApiService::getNodes(auth.accessToken, std::nullopt));
      outcome = r ? ApiResult<bool>(true) : ApiResult<bool>(r.error());
    } else {
      // A refresh token of its own, whose body would be the thing sent to the other origin if a
      // POST redirect were followed.
      auto r = QCoro::waitFor(ApiService::refreshTokens(QStringLiteral("refresh-token-kept-at-home")));
      outcome = r ? ApiResult<bool>(true) : ApiResult<bool>(r.error());
    }
    EXPECT_TRUE(other.requests().empty()) << "nothing reached the other origin";
    if (c.followed) {
      EXPECT_TRUE(outcome) << outcome.error().description.toStdString();
      // The followed same-origin 307 still sends the bearer token to its target on the same
      // service.
      EXPECT_EQ(service_.lastRequest(c.path)->header("Authorization"), "Bearer " + auth.accessToken.toStdString());
    } else {
      ASSERT_FALSE(outcome);
      // A refused redirect surfaces as InsecureRedirectError in the network domain.
      EXPECT_EQ(outcome.error().domain, QString::fromLatin1(ApiErrorDomain::kNetwork));
      EXPECT_EQ(outcome.error().code, QNetworkReply::InsecureRedirectError);
    }
  }
}

// A reply body larger than the cap is a request error as soon as it is
// known to be (from its length, or while it streams in); one of exactly the
// cap is read. Spaces after a JSON text keep it well-formed.
TEST_F(ApiServiceTest, ReplyBodyIsCapped) {
  const AuthResponse auth = signIn();
  // The transport's limit on reply body bytes; 64u << 20 below is 67108864 bytes, far above it.
  constexpr std::size_t kCap = ApiTransport::kMaxReplyBytes;
  struct Case {
    int status;
    std::size_t size;
    bool chunked;
    bool accepted;
  };
  // Exactly the cap is accepted, whether its length is announced or chunked. The cap plus one byte
  // is refused, as is 64 MiB either way. A 500 with a huge body is also refused as too large
  // rather than read for its message.
  const Case cases[] = {
      {200, kCap, false, true},
      {200, kCap + 1, false, false},
      {200, 64u << 20, false, false},
      {200, kCap, true, true},
      {200, 64u << 20, true, false},
      {500, 64u << 20, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    // After the empty header list come the padded size and whether the body is sent chunked.
    service_.forceReply("GET", "/api/user/me", FakeReply{c.status, R"({"message":"big"})", "application/json", {}, c.size, c.chunked}, 1);
    auto r = QCoro::waitFor(ApiService::getMe(auth.accessToken));
    if (c.accepted) {
      EXPECT_TRUE(r) << r.error().description.toStdString();
      continue;
    }
    ASSERT_FALSE(r);
    // Every oversize case ends in the same replyTooLargeError, whatever the status.
    EXPECT_EQ(r.error(), ApiTransport::replyTooLargeError());
  }
  // The connection is usable again afterwards.
  EXPECT_TRUE(QCoro::waitFor(ApiService::getMe(auth.accessToken)));
}

// A sign-in whose tokens hold a line break is the reader's error.
TEST_F(ApiServiceTest, TokensWithLineBreaksAreRejected) {
  service_.forceReply("POST", "/api/auth/login",
                      FakeReply{200, R"({"accessToken":"a\r\nX-Injected: 1","refreshToken":"r","user":{"id":"1","email":"a@b.c"}})"}, 1);
  auto r = QCoro::waitFor(ApiService::login(kEmail, kPassword));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().domain, QString::fromLatin1(ApiErrorDomain::kJsonReader));
  // The reader rejects such a value with InvalidValue, although the JSON itself is well-formed.
  EXPECT_EQ(r.error().code, static_cast<qint64>(JsonReadError::InvalidValue));
}

TEST(ApiServiceTls, HttpsChecksTheCertificate) {
  testsupport::qtApp();
  // The fake serves HTTPS under a test CA that the default configuration does not trust.
  FakeService service({.https = true});
  service.addUser(FakeUser{kEmail, kPassword, std::nullopt});
  pointAppAt(QString::fromStdString(service.baseUrl()));

  // Not trusted yet: the TLS layer's error reaches the caller unchanged.
  auto untrusted = QCoro::waitFor(ApiService::login(kEmail, kPassword));
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().domain, ApiErrorDomain::kNetwork);
  // The code is Qt's own SslHandshakeFailedError, kept in the network domain rather than mapped to
  // an ApiService error.
  EXPECT_EQ(untrusted.error().code, QNetworkReply::SslHandshakeFailedError);

  // This test alone trusts the fake's test CA.
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  const QSslConfiguration original = config;
  // Only the fake's CA is added; the rest of the default configuration stays as it was.
  config.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(service.caCertificatePem())));
  QSslConfiguration::setDefaultConfiguration(config);
  // Dropping cached connections forces a new handshake under the changed configuration, and the
  // second clear keeps the trusted connection from being reused later.
  ApiTransport::networkAccessManager().clearConnectionCache();
  auto trusted = QCoro::waitFor(ApiService::login(kEmail, kPassword));
  // The original configuration is restored before any ASSERT, since a failing ASSERT returns from
  // the test and would leave the CA trusted for other tests.
  QSslConfiguration::setDefaultConfiguration(original);
  ApiTransport::networkAccessManager().clearConnectionCache();
  ASSERT_TRUE(trusted) << trusted.error().description.toStdString();
  EXPECT_EQ(trusted->user.email, kEmail);
}

// A server that accepts connections and never answers.
TEST(ApiServiceTimeout, SilentServerTimesOutAfterFifteenSeconds) {
  testsupport::qtApp();
  QTcpServer silent;
  // The server accepts connections but the test never reads or answers them.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  pointAppAt(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort()));

  // These builders only make requests; nothing is sent, so the URL and token here are
  // placeholders.
  const QNetworkRequest get = ApiTransport::getRequest(QUrl("http://127.0.0.1/"), "t");
  const QNetworkRequest post = ApiTransport::postRequest(QUrl("http://127.0.0.1/"), std::nullopt);
  EXPECT_EQ(get.transferTimeout(), 15000);
  EXPECT_EQ(post.transferTimeout(), 15000);

  QElapsedTimer timer;
  timer.start();
  auto r = QCoro::waitFor(ApiService::getMe("token"));
  const qint64 elapsed = timer.elapsed();
  ASSERT_FALSE(r);
  // A timeout is reported under the "QNetworkReply" domain with Qt's text, not as an ApiService
  // error.
  EXPECT_EQ(r.error(), (ApiError{"QNetworkReply", QNetworkReply::TimeoutError, "The request timed out."}));
  // Qt runs the transfer timer as a coarse timer, which may fire up to 5 %
  // early.
  EXPECT_GE(elapsed, 14000);
  // The 60 s ceiling only tells a working timeout from one that never fires.
  EXPECT_LT(elapsed, 60000);
}

}  // namespace

namespace {

// The fake as a program, the way the demo runs it.
TEST(FakeServiceProgram, ServesTheApiAndStopsOnSigterm) {
  testsupport::qtApp();
  QProcess program;
  // The --user value joins email, password and nickname with colons, as the nickname check after
  // login shows. The node and PSK flags come back in the node list.
  program.start(QStringLiteral(QV_FAKE_SERVICE_PROGRAM),
                {"--user", "ann@example.test:pw:Ann", "--node-host", "127.0.0.1", "--node-port", "8443",
                 "--node-sni", "node.test", "--psk", "00ff"});
  ASSERT_TRUE(program.waitForStarted(5000));
  // The program prints its base URL as its first line; waiting for readable output keeps readLine
  // from returning an empty line.
  ASSERT_TRUE(program.waitForReadyRead(5000));
  const QString baseUrl = QString::fromUtf8(program.readLine()).trimmed();
  ASSERT_TRUE(baseUrl.startsWith("http://127.0.0.1:")) << baseUrl.toStdString();
  pointAppAt(baseUrl);

  auto auth = QCoro::waitFor(ApiService::login("ann@example.test", "pw"));
  ASSERT_TRUE(auth) << auth.error().description.toStdString();
  EXPECT_EQ(auth->user.nickname, std::optional<QString>("Ann"));
  auto nodes = QCoro::waitFor(ApiService::getNodes(auth->accessToken, std::nullopt));
  ASSERT_TRUE(nodes) << nodes.error().description.toStdString();
  // The PSK and node fields given on the command line come back unchanged.
  EXPECT_EQ(nodes->psk, "00ff");
  ASSERT_EQ(nodes->nodes->size(), 1);
  EXPECT_EQ(nodes->nodes->first().port, 8443);
  EXPECT_EQ(nodes->nodes->first().sni, std::optional<QString>("node.test"));
  // Clears idle connections as the fixture's TearDown does, since this test has no fixture and the
  // program is stopped next.
  ApiTransport::networkAccessManager().clearConnectionCache();

  // On Unix, QProcess::terminate sends SIGTERM; the program must exit normally with code 0.
  program.terminate();
  ASSERT_TRUE(program.waitForFinished(10000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 0);
}

}  // namespace
