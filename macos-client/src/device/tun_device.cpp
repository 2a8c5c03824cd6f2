// What every tunnel device shares: the wait-and-retry loops over the
// non-blocking calls, and the engine's creation step with its messages.
#include "device/tun_device.hpp"

#include <charconv>

#include "log/logging.hpp"

namespace quillvane::engine::device {

bool is_dotted_ipv4(std::string_view text) {
  int parts = 0;
  while (true) {
    std::size_t end = text.find('.');
    std::string_view part = text.substr(0, end);
    unsigned value = 0;
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || ptr != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts == 4;
}

Result<std::unique_ptr<TunDevice>> open_tunnel_device(const asio::any_io_executor& executor,
                                                      const TunSettings& settings, const TunFactory& factory) {
  static constexpr const char* kCreateFailed = "创建 utun 设备失败（请用 sudo 运行）";
  // Nothing reaches the system unless both texts are plain IPv4 addresses.
  for (const std::string& text : {settings.local, settings.peer}) {
    if (!is_dotted_ipv4(text)) return Error("无效的 IPv4 地址: " + text).context(kCreateFailed);
  }
  auto device = factory(executor, settings);
  if (!device) return std::move(device).error().context(kCreateFailed);
  log::info(log::target::kMain, "utun 接口已创建: {}（{} → {}）", (*device)->name(), settings.local,
            settings.peer);
  return device;
}

}  // namespace quillvane::engine::device
