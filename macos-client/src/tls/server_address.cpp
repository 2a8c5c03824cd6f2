/*
 * Turns the node address text into TCP endpoints. An IP literal is parsed directly; any other text
 * is split at its last colon and looked up with getaddrinfo. resolve_node_address tries
 * parse_socket_address first, so split_host_port only sees texts that are not literals.
 */
#include "tls/server_address.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>
#include <memory>

namespace quillvane::engine {
namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character that is not a digit, so ptr != end rejects trailing
  // text such as "443x". The range check rejects values such as "70000", and an empty port fails
  // too.
  if (text.empty() || ec != std::errc{} || ptr != end || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

struct AddrinfoDeleter {
  void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

}  // namespace

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  // The split uses the last colon, so an IPv6 literal's own colons stay in the host part:
  // "[2001:db8::1]:443" splits just before "443".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  std::error_code ec;
  const auto address = asio::ip::make_address(std::string(host), ec);
  if (ec || address.is_v6() != bracketed) return std::nullopt;
  return asio::ip::tcp::endpoint(address, *port);
}

Result<HostAndPort> split_host_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return Error("invalid socket address");
  const auto port = parse_port(text.substr(colon + 1));
  if (!port) return Error("invalid port value");
  // The host is not checked here, so an empty host, as in ":443", is passed on to the lookup.
  return HostAndPort{std::string(text.substr(0, colon)), *port};
}

Result<std::vector<asio::ip::tcp::endpoint>> lookup_host(const HostAndPort& query) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICSERV the service is read as the decimal port, and no service-name lookup is
  // done.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* raw = nullptr;
  const auto service = std::to_string(query.port);
  const int rc = getaddrinfo(query.host.c_str(), service.c_str(), &hints, &raw);
  // From here the list is owned, and freeaddrinfo runs on every return path.
  std::unique_ptr<addrinfo, AddrinfoDeleter> list(raw);
  if (rc != 0) {
    return Error(std::string("failed to lookup address information: ") + gai_strerror(rc));
  }
  std::vector<asio::ip::tcp::endpoint> endpoints;
  for (const addrinfo* it = list.get(); it != nullptr; it = it->ai_next) {
    // Entries of other families are skipped. If every entry is skipped, the result is an empty
    // vector, not an error.
    if (it->ai_family != AF_INET && it->ai_family != AF_INET6) continue;
    asio::ip::tcp::endpoint endpoint;
    // The endpoint is sized to the entry's address length, so the raw copy fills exactly one IPv4
    // or IPv6 socket address.
    endpoint.resize(it->ai_addrlen);
    std::memcpy(endpoint.data(), it->ai_addr, it->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  return endpoints;
}

Result<std::vector<asio::ip::tcp::endpoint>> resolve_node_address(std::string_view text) {
  if (auto endpoint = parse_socket_address(text)) return std::vector{*endpoint};
  auto query = split_host_port(text);
  if (!query) return std::move(query).error();
  return lookup_host(*query);
}

}  // namespace quillvane::engine
