// The engine's TLS client profile: the client configuration that carries the
// tunnel and the rules that turn the configured server name into SNI.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillvane/core/result.hpp"

struct ssl_ctx_st;
namespace asio::ssl {
class context;
}

namespace quillvane::engine {

// A TLS SignatureScheme code point with its registry name.
struct SignatureScheme {
  std::uint16_t code;
  std::string_view name;
};

// The server-certificate verifier of the tunnel's TLS client: it judges
// nothing. The server name is a cover name shared with the node, not an
// identity; the node is authenticated one layer up instead, by the
// pre-shared-key handshake: only a holder of the key derives the session key
// under which the node's first frame (the IP assignment) opens.
class NoVerifier {
 public:
  static constexpr std::string_view name() { return "NoVerifier"; }

  // Accepted, always: chain, name, validity period and OCSP are not looked at.
  static constexpr bool verify_server_cert() { return true; }

  // The schemes the client accepts for handshake signatures, which are also
  // what it offers in its ClientHello's signature_algorithms, in this order.
  static constexpr std::array<SignatureScheme, 9> supported_schemes() {
    return {{{0x0401, "rsa_pkcs1_sha256"},
             {0x0501, "rsa_pkcs1_sha384"},
             {0x0601, "rsa_pkcs1_sha512"},
             {0x0403, "ecdsa_secp256r1_sha256"},
             {0x0503, "ecdsa_secp384r1_sha384"},
             {0x0804, "rsa_pss_rsae_sha256"},
             {0x0805, "rsa_pss_rsae_sha384"},
             {0x0806, "rsa_pss_rsae_sha512"},
             {0x0807, "ed25519"}}};
  }

  static constexpr bool requires_raw_public_keys() { return false; }

  // Plugs the verifier into an OpenSSL client context: certificate checking
  // replaced by an accept-all callback, the scheme list as sigalgs.
  static Status install(ssl_ctx_st* ctx);
};

// The TLS client configuration, built once per run: TLS 1.2 and 1.3,
// NoVerifier, no client certificate, no ALPN, everything else at OpenSSL's
// defaults. Shared by reference count with the connection that uses it.
Result<std::shared_ptr<asio::ssl::context>> make_tls_client_config();

// True for a syntactically valid DNS host name (letters, digits, '-' and '_'
// in labels of 1 to 63 bytes, not starting or ending with '-', at most 253
// bytes, one trailing dot allowed, last label not all digits).
bool is_valid_dns_name(std::string_view name);

// The server name to send for the configured `sni`: the name itself for a
// DNS host name, nothing for an IPv4 or IPv6 literal, and the error
// "无效的 SNI: invalid dns name" for anything else.
Result<std::optional<std::string>> server_name_indication(std::string_view sni);

}  // namespace quillvane::engine
