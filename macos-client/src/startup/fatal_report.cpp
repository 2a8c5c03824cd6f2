/*
 * Renders an error's chain: the first entry follows "Error:", and the rest are causes. Three
 * entries print one headline and causes numbered "    0:" and "    1:".
 */
#include "startup/fatal_report.hpp"

#include <fmt/format.h>

namespace quillvane::engine {

std::string render_fatal_report(const Error& error) {
  const auto& chain = error.chain();
  std::string out = fmt::format("Error: {}\n", chain.empty() ? std::string() : chain.front());
  if (chain.size() <= 1) return out;

  out += "\nCaused by:\n";
  if (chain.size() == 2) return out + fmt::format("    {}\n", chain[1]);
  for (std::size_t i = 1; i < chain.size(); ++i) out += fmt::format("{:>5}: {}\n", i - 1, chain[i]);
  return out;
}

}  // namespace quillvane::engine
