// A fake of the service's JSON API for tests and the demo. It listens on
// 127.0.0.1 only, over HTTP or (optionally) HTTPS with a generated test CA,
// and serves register, login, refresh, logout, the current user and the node
// list from in-memory state. Tests steer it: token expiry, forced replies for
// any endpoint (with extra headers, a huge streamed body), delayed replies,
// the node list and its pre-shared key, and a record of every request it
// received.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestCertificates.hpp"

namespace quillvane::testing {

struct FakeUser {
  std::string email;
  std::string password;
  std::optional<std::string> nickname;
  // The "subscription" of the current-user reply as JSON text; no value
  // leaves the key out.
  std::optional<std::string> subscriptionJson = R"({"status":"ACTIVE","planName":"Test plan",)"
                                                R"("expiresAt":"2030-01-01T00:00:00Z"})";
};

struct FakeNode {
  int64_t id = 1;
  std::string name = "Test node";
  std::string countryCode = "JP";
  std::string countryName = "Japan";
  std::string flagEmoji = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";
  std::string host = "127.0.0.1";
  int64_t port = 443;
  std::optional<std::string> sni;
  std::string status = "ONLINE";
  int64_t loadPercent = 10;
};

// A canned reply that replaces an endpoint's own answer.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  // Further headers, such as "Location" for a redirect.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // When larger than the body, the body is followed by spaces up to this
  // many bytes, streamed (so a huge reply costs no memory here).
  std::size_t padTo = 0;
  // Sent in chunks without a Content-Length (with padTo).
  bool chunked = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string target;                        // path and query as sent, still encoded
  std::map<std::string, std::string> query;  // decoded parameters
  std::multimap<std::string, std::string> headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(const std::string& name) const;
};

class FakeService {
 public:
  struct Options {
    bool https = false;
    uint16_t port = 0;  // 0: any free port
  };

  // Starts listening; throws std::runtime_error when it cannot.
  explicit FakeService(Options options);
  FakeService() : FakeService(Options{}) {}
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>/" or "https://127.0.0.1:<port>/" (the certificate
  // names 127.0.0.1 and localhost).
  std::string baseUrl() const;
  // The test CA that signed the HTTPS certificate (empty for plain HTTP).
  std::string caCertificatePem() const;

  // Accounts.
  void addUser(FakeUser user);
  void setSubscription(const std::string& email, std::optional<std::string> subscriptionJson);
  // Every access token issued so far is refused with 401 from now on.
  void expireAccessTokens();
  // Access tokens issued from now on last this long (default: a day).
  void setAccessTokenLifetime(std::chrono::milliseconds lifetime);
  // Every refresh token issued so far is refused from now on.
  void revokeRefreshTokens();

  // Node list: the nodes, the tunnel's pre-shared key and the list's version.
  void setNodes(std::vector<FakeNode> nodes);
  void setPsk(std::string psk);
  void setNodesVersion(std::string version);

  // The next `times` requests to `method path` get `reply` instead of the
  // endpoint's own answer (times < 0: every request until cleared).
  void forceReply(const std::string& method, const std::string& path, FakeReply reply, int times = -1);
  // The next requests to `method path` get `replies`, one each and in order,
  // before any reply forced above; then the endpoint answers as before.
  void forceReplies(const std::string& method, const std::string& path, std::vector<FakeReply> replies);
  void clearForcedReplies();
  // The replies to the next `times` requests to `method path` are held back
  // for `delay`, whatever makes them (times < 0: every request until
  // cleared). The request is recorded and its reply made when it arrives.
  void delayReplies(const std::string& method, const std::string& path, std::chrono::milliseconds delay,
                    int times = 1);

  // Every request received, oldest first.
  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> lastRequest(const std::string& path) const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillvane::testing
