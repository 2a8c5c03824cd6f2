/*
 * Loads the named OpenSSL provider into the default library context and turns a failed load into a
 * Status that carries OpenSSL's most recent queued error text under the provider name.
 */
#include "tls_provider.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <string>

namespace quillvane::engine {

Status select_tls_provider(std::string_view name) {
  const std::string provider_name(name);
  // Clearing the queue first means the error peeked below comes from this load and not from an
  // earlier call.
  ERR_clear_error();
  // Deliberately never unloaded: the provider serves the whole process.
  if (OSSL_PROVIDER_load(nullptr, provider_name.c_str()) != nullptr) return {};

  Error error("unknown OpenSSL error");
  if (const unsigned long code = ERR_peek_last_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    error = Error(text);
  }
  ERR_clear_error();
  return std::move(error).context(fmt::format("cannot select the TLS cryptography provider \"{}\"", name));
}

}  // namespace quillvane::engine
