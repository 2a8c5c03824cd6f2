// The payload-list reader: whatever the text, it must not crash; every entry
// is a non-empty slice of the text, there are never more entries than lines,
// and the callback walk and the list agree.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lists/payload_list.hpp"

namespace payload_list = quillvane::engine::payload_list;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto list = payload_list::entries(text);
  if (list.size() > payload_list::line_count(text)) __builtin_trap();
  std::size_t index = 0;
  payload_list::for_each_entry(text, [&](std::string_view entry) {
    if (index >= list.size() || list[index].data() != entry.data() || list[index].size() != entry.size()) {
      __builtin_trap();
    }
    ++index;
  });
  if (index != list.size()) __builtin_trap();
  const char* const end = text.data() + text.size();
  const char* previous = text.data();
  for (const auto entry : list) {
    if (entry.empty() || entry.data() < previous || entry.data() + entry.size() > end) __builtin_trap();
    if (entry.data() < text.data() + 3 || entry.data()[entry.size()] != '\'') __builtin_trap();
    previous = entry.data() + entry.size();
  }
  return 0;
}
