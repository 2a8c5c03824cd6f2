// Choosing the cryptography that the TLS client uses, once, before any TLS
// object exists.
#pragma once

#include <quillvane/core/result.hpp>

#include <string_view>

namespace quillvane::engine {

// OpenSSL's provider of the signature, key-exchange and cipher algorithms
// the node connection asks for.
inline constexpr std::string_view kTlsProvider = "default";

// Loads the provider into the process-wide library context so it serves
// every TLS and crypto call from then on. It stays loaded for the life of
// the process.
Status select_tls_provider(std::string_view name = kTlsProvider);

}  // namespace quillvane::engine
