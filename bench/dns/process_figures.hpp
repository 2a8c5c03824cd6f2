// This process's resident memory and open descriptors, read from /proc, for
// the benchmarks' memory and descriptor figures.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace quillvane::bench {

// Resident memory in KiB, or -1 when /proc does not say.
inline long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Open descriptors, or -1 when none is left to list them with.
inline long open_fds() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/fd", ec);
  if (ec) return -1;
  long n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

}  // namespace quillvane::bench
