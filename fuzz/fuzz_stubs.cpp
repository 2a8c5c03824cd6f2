// Stand-ins for the parts of the engine the fuzz targets link against but do
// not exercise: the log writer (nothing is written) and the embedded lists
// (empty).
#include "embedded_lists.hpp"
#include "logging.hpp"

namespace quillvane::engine {
namespace log {
bool enabled(Level, std::string_view) noexcept { return false; }
void write(Level, std::string_view, std::string_view) {}
}  // namespace log

std::string_view direct_domains_list() noexcept { return {}; }
std::string_view proxy_domains_list() noexcept { return {}; }
std::string_view cn_cidr_list() noexcept { return {}; }
}  // namespace quillvane::engine
