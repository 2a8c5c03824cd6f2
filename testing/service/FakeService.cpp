#include "FakeService.hpp"

#include <deque>

#include <httplib.h>
#include <openssl/rand.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <variant>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace quillvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLoopback = "127.0.0.1";

// Lowercasing lets header names compare without regard to case.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// 24 random bytes become 48 lowercase hex characters. It throws when OpenSSL cannot supply the
// bytes.
std::string randomToken() {
  unsigned char bytes[24];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("fake service: no random bytes");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(); }

FakeReply jsonReply(int status, const QJsonObject& o) { return FakeReply{status, json(o), "application/json"}; }

// Error replies have the body {"message": text}.
FakeReply message(int status, const char* text) { return jsonReply(status, QJsonObject{{"message", text}}); }

// A body that is invalid JSON or not an object gives an empty object, so its fields read as absent
// and the handlers answer 400 or 401.
QJsonObject parseObject(const std::string& body) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Only string values count: {"email": 5} gives nullopt.
std::optional<std::string> textField(const QJsonObject& o, const char* key) {
  const QJsonValue v = o.value(QLatin1String(key));
  if (!v.isString()) return std::nullopt;
  return v.toString().toStdString();
}

// Wrapping the text in brackets lets any JSON value, scalars included, be parsed. Invalid text
// gives an empty array and so an undefined value.
QJsonValue parseJsonValue(const std::string& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"));
  return doc.array().isEmpty() ? QJsonValue() : doc.array().first();
}

QJsonObject nodeJson(const FakeNode& n) {
  QJsonObject o{{"id", static_cast<qint64>(n.id)},
                {"name", QString::fromStdString(n.name)},
                {"host", QString::fromStdString(n.host)},
                {"port", static_cast<qint64>(n.port)},
                {"status", QString::fromStdString(n.status)},
                {"country_code", QString::fromStdString(n.countryCode)},
                {"country_name", QString::fromStdString(n.countryName)},
                {"flag_emoji", QString::fromStdString(n.flagEmoji)},
                {"load_percent", static_cast<qint64>(n.loadPercent)}};
  // The "sni" key is present only when the node has one.
  if (n.sni) o.insert(QStringLiteral("sni"), QString::fromStdString(*n.sni));
  return o;
}

}  // namespace

// Matches the name without regard to case and returns the first match in the headers' iteration
// order.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

struct FakeService::Impl {
  struct AccessToken {
    std::string email;
    Clock::time_point expires;
  };
  struct Forced {
    FakeReply reply;
    // Counts down once per use. A negative count never reaches zero, so the override stays until
    // it is cleared.
    int remaining;
  };
  struct Delay {
    std::chrono::milliseconds delay;
    int remaining;
  };
  // One row of the service's endpoint table.
  struct Endpoint {
    const char* method;
    const char* path;
    FakeReply (Impl::*handle)(const httplib::Request&);
  };

  // answer searches these rows in order and matches method and path exactly.
  static const Endpoint kEndpoints[6];

  Options options;
  std::optional<TestCertificates> certificates;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::map<std::string, FakeUser> users;
  std::map<std::string, AccessToken> accessTokens;
  std::map<std::string, std::string> refreshTokens;  // token -> e-mail
  std::chrono::milliseconds accessLifetime = std::chrono::hours(24);
  // Starts with one default-constructed node until setNodes replaces the list.
  std::vector<FakeNode> nodes{FakeNode{}};
  // A 32-byte key in hex, the form the engine takes.
  std::string psk = "7175696c6c76616e652d746573742d7072652d7368617265642d6b65792d3332";
  // A request whose ?version= equals this value gets a reply with "cached": true and no node list.
  std::string nodesVersion = "1";
  std::map<std::pair<std::string, std::string>, Forced> forced;
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> sequences;
  std::map<std::pair<std::string, std::string>, Delay> delays;
  // Grows with every request until clearRequests.
  std::vector<RecordedRequest> log;
  std::map<std::string, std::string> userIds;  // e-mail -> id
  int nextUserId = 1;

  // ---- helpers (mutex held) ----

  const std::string& userId(const std::string& email) {
    // An e-mail gets its id the first time it is seen and keeps it afterwards: the first e-mail is
    // "user-1", the next "user-2".
    auto [it, added] = userIds.try_emplace(email);
    if (added) it->second = "user-" + std::to_string(nextUserId++);
    return it->second;
  }

  // Each call issues a new pair of tokens; tokens issued earlier stay valid.
  FakeReply issueTokens(const FakeUser& user) {
    const std::string access = randomToken();
    const std::string refresh = randomToken();
    accessTokens[access] = AccessToken{user.email, Clock::now() + accessLifetime};
    refreshTokens[refresh] = user.email;
    QJsonObject u{{"id", QString::fromStdString(userId(user.email))},
                  {"email", QString::fromStdString(user.email)}};
    if (user.nickname) u.insert(QStringLiteral("nickname"), QString::fromStdString(*user.nickname));
    return jsonReply(200, QJsonObject{{"user", u},
                                      {"accessToken", QString::fromStdString(access)},
                                      {"refreshToken", QString::fromStdString(refresh)}});
  }

  // The user a bearer token belongs to, or the 401 reply to send.
  std::variant<FakeUser*, FakeReply> authorise(const httplib::Request& req) {
    const std::string header = req.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    // rfind at position 0 tests for the exact, case-sensitive prefix "Bearer ".
    if (header.rfind(prefix, 0) != 0) return message(401, "Unauthorized");
    const auto it = accessTokens.find(header.substr(prefix.size()));
    if (it == accessTokens.end()) return message(401, "Unauthorized");
    // The token stays in the map after it expires, so expireAccessTokens only has to set each
    // expiry to now.
    if (Clock::now() >= it->second.expires) return message(401, "Token expired");
    const auto user = users.find(it->second.email);
    if (user == users.end()) return message(401, "Unauthorized");
    // The pointer into the std::map stays valid while the mutex is held and the entry is not
    // erased.
    return &user->second;
  }

  // ---- endpoints (mutex held) ----

  FakeReply registerUser(const httplib::Request& req) {
    const QJsonObject body = parseObject(req.body);
    const auto email = textField(body, "email");
    const auto password = textField(body, "password");
    // Empty strings are rejected only here; login accepts them and then fails at the lookup.
    if (!email || !password || email->empty() || password->empty()) {
      return jsonReply(400, QJsonObject{{"error", "Email and password are required"}});
    }
    if (users.count(*email) != 0) return message(409, "Email already registered");
    FakeUser user{*email, *password, textField(body, "nickname"), std::nullopt};
    users[*email] = user;
    // The tokens are issued for the stored copy, so userId keys on the same e-mail that was just
    // stored.
    return issueTokens(users[*email]);
  }

  FakeReply login(const httplib::Request& req) {
    const QJsonObject body = parseObject(req.body);
    const auto email = textField(body, "email");
    const auto password = textField(body, "password");
    if (!email || !password) return jsonReply(400, QJsonObject{{"error", "Email and password are required"}});
    const auto it = users.find(*email);
    // An unknown e-mail and a wrong password give the same 401.
    if (it == users.end() || it->second.password != *password) return message(401, "Invalid email or password");
    return issueTokens(it->second);
  }

  FakeReply refresh(const httplib::Request& req) {
    const auto token = textField(parseObject(req.body), "refreshToken");
    // A missing or non-string token falls through to the end iterator and gets a 401.
    const auto it = token ? refreshTokens.find(*token) : refreshTokens.end();
    if (it == refreshTokens.end()) return message(401, "Invalid refresh token");
    const std::string email = it->second;
    // The token is erased before the user lookup, so it is used up even when that lookup fails.
    refreshTokens.erase(it);  // each refresh token is good for one refresh
    const auto user = users.find(email);
    if (user == users.end()) return message(401, "Invalid refresh token");
    return issueTokens(user->second);
  }

  // Always answers 200, and drops whichever of the body's refresh token and the header's bearer
  // token are present.
  FakeReply logout(const httplib::Request& req) {
    if (const auto token = textField(parseObject(req.body), "refreshToken")) refreshTokens.erase(*token);
    const std::string header = req.get_header_value("Authorization");
    // 7 is the length of "Bearer ".
    if (header.rfind("Bearer ", 0) == 0) accessTokens.erase(header.substr(7));
    return jsonReply(200, QJsonObject{{"success", true}});
  }

  FakeReply me(const httplib::Request& req) {
    auto who = authorise(req);
    if (auto* reply = std::get_if<FakeReply>(&who)) return *reply;
    const FakeUser& user = *std::get<FakeUser*>(who);
    QJsonObject o;
    // A user without a subscription gets the empty object {}.
    if (user.subscriptionJson) o.insert(QStringLiteral("subscription"), parseJsonValue(*user.subscriptionJson));
    return jsonReply(200, o);
  }

  FakeReply nodeList(const httplib::Request& req) {
    auto who = authorise(req);
    if (auto* reply = std::get_if<FakeReply>(&who)) return *reply;
    const FakeUser& user = *std::get<FakeUser*>(who);
    const QJsonValue subscription = user.subscriptionJson ? parseJsonValue(*user.subscriptionJson) : QJsonValue();
    // Without a subscription the value is undefined, toObject is empty and the status reads as "",
    // so the reply is 403. Only the exact text "ACTIVE" passes.
    if (subscription.toObject().value(QLatin1String("status")).toString() != QLatin1String("ACTIVE")) {
      return message(403, "No active subscription");
    }
    QJsonObject o{{"version", QString::fromStdString(nodesVersion)}, {"psk", QString::fromStdString(psk)}};
    // With the default version, ?version=1 gives {"version":"1","psk":...,"cached":true}. The psk
    // is still sent, but no nodes.
    if (req.has_param("version") && req.get_param_value("version") == nodesVersion) {
      o.insert(QStringLiteral("cached"), true);
      return jsonReply(200, o);
    }
    QJsonArray list;
    for (const FakeNode& n : nodes) list.append(nodeJson(n));
    o.insert(QStringLiteral("nodes"), list);
    o.insert(QStringLiteral("cached"), false);
    return jsonReply(200, o);
  }

  // ---- dispatch ----

  // Records the request and makes its reply; `delay` is how long to hold it.
  FakeReply answer(const httplib::Request& req, std::chrono::milliseconds& delay) {
    std::lock_guard lock(mutex);
    RecordedRequest record{req.method, req.path, req.target, {}, {}, req.body};
    for (const auto& [k, v] : req.params) record.query.emplace(k, v);
    for (const auto& [k, v] : req.headers) record.headers.emplace(k, v);
    log.push_back(std::move(record));
    delay = std::chrono::milliseconds(0);
    // The delay applies whatever the reply's source. With a count of 2 it holds two requests and
    // is then removed.
    if (const auto d = delays.find({req.method, req.path}); d != delays.end()) {
      delay = d->second.delay;
      if (d->second.remaining > 0 && --d->second.remaining == 0) delays.erase(d);
    }

    // Queued replies take priority over forced ones and are used one per request in order. When
    // the queue runs out its entry is erased, and forced or normal handling resumes.
    if (const auto q = sequences.find({req.method, req.path}); q != sequences.end()) {
      FakeReply reply = std::move(q->second.front());
      q->second.pop_front();
      if (q->second.empty()) sequences.erase(q);
      return reply;
    }
    const auto f = forced.find({req.method, req.path});
    if (f != forced.end()) {
      FakeReply reply = f->second.reply;
      if (f->second.remaining > 0 && --f->second.remaining == 0) forced.erase(f);
      return reply;
    }
    // req.path excludes the query string, so "/api/nodes?version=1" still matches its row.
    for (const Endpoint& e : kEndpoints) {
      if (req.method == e.method && req.path == e.path) return (this->*e.handle)(req);
    }
    return jsonReply(404, QJsonObject{{"error", "Not found"}});
  }

  // The body, then spaces up to padTo bytes, in pieces; stops when the
  // client goes away.
  static void stream(const FakeReply& reply, httplib::Response& res) {
    // The lambda holds its own copies of the body and padTo, so the provider keeps working after
    // reply is gone. Body 10 and padTo 100: offset 0 writes the 10 body bytes, offset 10 writes 90
    // spaces, and offset 100 ends the reply.
    const auto piece = [body = reply.body, total = reply.padTo](size_t offset, httplib::DataSink& sink) {
      static const std::string spaces(64 * 1024, ' ');
      // sink.write returns false when the client has gone, and that return value stops the
      // provider.
      if (offset < body.size()) return sink.write(body.data() + offset, body.size() - offset);
      if (offset >= total) {
        sink.done();
        return true;
      }
      // Spaces go out at most 64 KiB per call, so larger paddings take several calls.
      return sink.write(spaces.data(), std::min(spaces.size(), total - offset));
    };
    if (reply.chunked) {
      res.set_chunked_content_provider(reply.contentType, piece);
    } else {
      // Without chunking, Content-Length is padTo.
      res.set_content_provider(reply.padTo, reply.contentType,
                               [piece](size_t offset, size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    }
  }

  void start() {
    if (options.https) {
      // New certificates are generated on each start; caCertificatePem gives their CA to clients.
      certificates = TestCertificates::generate();
      server = std::make_unique<httplib::SSLServer>(certificates->serverCertificate(), certificates->serverKey());
    } else {
      server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid()) throw std::runtime_error("fake service: server set-up failed");
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      // The reply is made from the state at the request's arrival; a delayed
      // one then waits here, outside the lock.
      std::chrono::milliseconds delay{0};
      // The reply is built under the lock and the sleep happens after it is released, so other
      // requests are answered during a delay.
      const FakeReply reply = answer(req, delay);
      std::this_thread::sleep_for(delay);
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
      if (reply.padTo > reply.body.size()) {
        stream(reply, res);
      } else if (!reply.body.empty() || reply.status != 204) {
        res.set_content(reply.body, reply.contentType.c_str());
      }
    };
    // Idle keep-alive connections hold the stop of the server this long.
    server->set_keep_alive_timeout(1);
    // The ".*" patterns send every path for these four methods to answer, so unknown paths are
    // logged and get answer's 404.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    // Port 0 binds any free port. A fixed port that cannot be bound gives -1.
    port = options.port == 0 ? server->bind_to_any_port(kLoopback) : (server->bind_to_port(kLoopback, options.port) ? options.port : -1);
    if (port <= 0) throw std::runtime_error("fake service: cannot listen on 127.0.0.1");
    thread = std::thread([this] { server->listen_after_bind(); });
    // The socket already listens; wait (bounded) until the accept loop runs.
    for (int i = 0; i < 2000 && !server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

const FakeService::Impl::Endpoint FakeService::Impl::kEndpoints[6] = {
    {"POST", "/api/auth/register", &Impl::registerUser},
    {"POST", "/api/auth/login", &Impl::login},
    {"POST", "/api/auth/refresh", &Impl::refresh},
    {"POST", "/api/auth/logout", &Impl::logout},
    {"GET", "/api/user/me", &Impl::me},
    {"GET", "/api/nodes", &Impl::nodeList},
};

// start throws on any set-up failure, so an existing FakeService always has a bound port.
FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = options;
  impl_->start();
}

// stop makes listen_after_bind return, so the join can complete.
FakeService::~FakeService() {
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

uint16_t FakeService::port() const { return static_cast<uint16_t>(impl_->port); }

std::string FakeService::baseUrl() const {
  return (impl_->options.https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port) + "/";
}

std::string FakeService::caCertificatePem() const {
  // Empty when the service runs over plain HTTP.
  return impl_->certificates ? impl_->certificates->caCertificatePem() : std::string();
}

void FakeService::addUser(FakeUser user) {
  std::lock_guard lock(impl_->mutex);
  // Replaces any user with the same e-mail; tokens issued earlier then resolve to the new record.
  impl_->users[user.email] = std::move(user);
}

void FakeService::setSubscription(const std::string& email, std::optional<std::string> subscriptionJson) {
  std::lock_guard lock(impl_->mutex);
  // at throws std::out_of_range for an e-mail that has no user.
  impl_->users.at(email).subscriptionJson = std::move(subscriptionJson);
}

void FakeService::expireAccessTokens() {
  std::lock_guard lock(impl_->mutex);
  // Tokens issued afterwards still get the full lifetime.
  for (auto& [token, entry] : impl_->accessTokens) entry.expires = Clock::now();
}

void FakeService::setAccessTokenLifetime(std::chrono::milliseconds lifetime) {
  std::lock_guard lock(impl_->mutex);
  // Affects only tokens issued after the call.
  impl_->accessLifetime = lifetime;
}

void FakeService::revokeRefreshTokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->refreshTokens.clear();
}

void FakeService::setNodes(std::vector<FakeNode> nodes) {
  std::lock_guard lock(impl_->mutex);
  // An empty list gives "nodes": [] in full replies.
  impl_->nodes = std::move(nodes);
}

void FakeService::setPsk(std::string psk) {
  std::lock_guard lock(impl_->mutex);
  impl_->psk = std::move(psk);
}

void FakeService::setNodesVersion(std::string version) {
  std::lock_guard lock(impl_->mutex);
  impl_->nodesVersion = std::move(version);
}

void FakeService::forceReply(const std::string& method, const std::string& path, FakeReply reply, int times) {
  std::lock_guard lock(impl_->mutex);
  // A count of 0 is ignored and a negative count never expires. A new call replaces the forced
  // reply for the same method and path.
  if (times == 0) return;
  impl_->forced[{method, path}] = Impl::Forced{std::move(reply), times};
}

void FakeService::forceReplies(const std::string& method, const std::string& path, std::vector<FakeReply> replies) {
  std::lock_guard lock(impl_->mutex);
  // New replies are appended after any still queued. An empty vector with no existing queue leaves
  // no entry behind.
  auto& queue = impl_->sequences[{method, path}];
  for (FakeReply& reply : replies) queue.push_back(std::move(reply));
  if (queue.empty()) impl_->sequences.erase({method, path});
}

void FakeService::clearForcedReplies() {
  std::lock_guard lock(impl_->mutex);
  // Clears only the overrides; users, tokens and the request log stay.
  impl_->forced.clear();
  impl_->sequences.clear();
  impl_->delays.clear();
}

void FakeService::delayReplies(const std::string& method, const std::string& path, std::chrono::milliseconds delay,
                               int times) {
  std::lock_guard lock(impl_->mutex);
  // The same count rules as forceReply apply: 0 is ignored and a negative count never expires.
  if (times == 0) return;
  impl_->delays[{method, path}] = Impl::Delay{delay, times};
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy taken under the lock, so the caller can read it while requests keep arriving.
  return impl_->log;
}

std::optional<RecordedRequest> FakeService::lastRequest(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  // Searches newest first and matches the path exactly.
  for (auto it = impl_->log.rbegin(); it != impl_->log.rend(); ++it) {
    if (it->path == path) return *it;
  }
  return std::nullopt;
}

void FakeService::clearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
}

}  // namespace quillvane::testing
