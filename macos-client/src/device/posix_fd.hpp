// What both tunnel-device implementations need of POSIX: an owned file
// descriptor and errno turned into an error value with its step.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "quillvane/core/result.hpp"

namespace quillvane::engine::device {

inline std::error_code last_error() { return {errno, std::system_category()}; }

inline Error os_error(std::string what) { return Error(last_error()).context(std::move(what)); }

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace quillvane::engine::device
