#include "lists/embedded_lists.hpp"

#include <cstddef>
#include <cstdint>

// Defined by the generated assembler source (embedded_lists_data.S), which
// includes each list file with .incbin and records its length.
extern "C" {
extern const char qv_embedded_direct_domains_data[];
extern const std::uint64_t qv_embedded_direct_domains_size;
extern const char qv_embedded_proxy_domains_data[];
extern const std::uint64_t qv_embedded_proxy_domains_size;
extern const char qv_embedded_cn_cidr_data[];
extern const std::uint64_t qv_embedded_cn_cidr_size;
}

namespace quillvane::engine {

std::string_view direct_domains_list() noexcept {
  return {qv_embedded_direct_domains_data, static_cast<std::size_t>(qv_embedded_direct_domains_size)};
}

std::string_view proxy_domains_list() noexcept {
  return {qv_embedded_proxy_domains_data, static_cast<std::size_t>(qv_embedded_proxy_domains_size)};
}

std::string_view cn_cidr_list() noexcept {
  return {qv_embedded_cn_cidr_data, static_cast<std::size_t>(qv_embedded_cn_cidr_size)};
}

}  // namespace quillvane::engine
