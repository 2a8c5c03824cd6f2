/*
 * Builds the OpenSSL client context for the tunnel and checks the configured server name before it
 * is sent as SNI. make_tls_client_config limits the protocol to TLS 1.2 through 1.3 and then
 * installs NoVerifier. NoVerifier swaps chain verification for a callback that accepts every
 * certificate and sets the signature algorithms from its scheme list. server_name_indication sends
 * no SNI for an address literal and a checked name otherwise.
 */
#include "tls/tls_client.hpp"

#include <openssl/ssl.h>

#include <asio/ip/address.hpp>
#include <asio/ssl/context.hpp>
#include <string>

namespace quillvane::engine {
namespace {

// Replaces OpenSSL's whole certificate-chain verification: see NoVerifier.
int accept_any_certificate(X509_STORE_CTX* /*store*/, void* /*arg*/) { return 1; }

std::string scheme_list() {
  std::string list;
  for (const auto& scheme : NoVerifier::supported_schemes()) {
    // The names are joined with ":" in the form SSL_CTX_set1_sigalgs_list expects, for example
    // "rsa_pkcs1_sha256:rsa_pkcs1_sha384:…".
    if (!list.empty()) list += ':';
    list += scheme.name;
  }
  return list;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

Status NoVerifier::install(ssl_ctx_st* ctx) {
  // With SSL_VERIFY_NONE a failed check does not end the handshake. The callback below then stands
  // in for the check itself.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, accept_any_certificate, nullptr);
  if (SSL_CTX_set1_sigalgs_list(ctx, scheme_list().c_str()) != 1) {
    return Error("signature scheme list rejected by the TLS library");
  }
  return {};
}

Result<std::shared_ptr<asio::ssl::context>> make_tls_client_config() {
  auto config = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX* ctx = config->native_handle();
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
    return Error("TLS protocol versions rejected by the TLS library");
  }
  if (auto status = NoVerifier::install(ctx); !status) return std::move(status).error();
  return config;
}

bool is_valid_dns_name(std::string_view name) {
  // One trailing dot is dropped before the length check, so a name of 253 bytes plus a dot still
  // passes.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  std::string_view last_label;
  while (true) {
    const auto dot = name.find('.');
    const auto label = name.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    // Underscores are allowed anywhere in a label; only hyphens are barred at a label's ends.
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_label_char(c)) return false;
    }
    last_label = label;
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  // A name made of digits only in its last label would read as an address.
  return last_label.find_first_not_of("0123456789") != std::string_view::npos;
}

Result<std::optional<std::string>> server_name_indication(std::string_view sni) {
  std::error_code ec;
  asio::ip::make_address(std::string(sni), ec);
  // make_address accepts both IPv4 and IPv6 literals. Either one gives an empty optional, so no
  // SNI is set.
  if (!ec) return std::optional<std::string>{};  // an address literal: no SNI
  if (!is_valid_dns_name(sni)) return Error("无效的 SNI: invalid dns name");
  // The SNI extension carries the name without a trailing dot.
  if (sni.back() == '.') sni.remove_suffix(1);
  return std::optional<std::string>{std::string(sni)};
}

}  // namespace quillvane::engine
