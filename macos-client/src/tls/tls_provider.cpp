#include "tls/tls_provider.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/provider.h>

#include <map>
#include <mutex>
#include <string>

namespace quillvane::engine {

namespace {
// Loaded providers by name. Never unloaded or destroyed: a provider serves
// the whole process, and unloading it from an exit handler races OpenSSL's
// own clean-up (observed to crash).
std::mutex g_mu;
auto& g_loaded = *new std::map<std::string, OSSL_PROVIDER*, std::less<>>;
}  // namespace

Status select_tls_provider(std::string_view name) {
  std::lock_guard lock(g_mu);
  if (g_loaded.find(name) != g_loaded.end()) return {};

  const std::string provider_name(name);
  ERR_clear_error();
  if (OSSL_PROVIDER* provider = OSSL_PROVIDER_load(nullptr, provider_name.c_str())) {
    g_loaded.emplace(provider_name, provider);
    return {};
  }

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
