/*
 * Names this process in the recovery directory as "<pid> <start time>\n". The text goes to a draft
 * file owned by root with mode 0644. The draft is then renamed over the holder's name, so a reader
 * sees either the old file or the whole new one. On any failure the draft is removed.
 */
#include "host/host_holder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "device/posix_fd.hpp"
#include "host/process_start_time.hpp"

namespace quillvane::engine {
namespace {

// Where the text is written before it takes the file's name.
constexpr const char* kDraftName = "engine.pid.new";

// Loops until every byte is written: partial writes continue from where they stopped, and EINTR
// retries.
Status write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(device::last_error());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status write_draft(int dir_fd, std::string_view text) {
  // A draft left by a holder killed while writing it.
  (void)::unlinkat(dir_fd, kDraftName, 0);
  // O_EXCL and O_NOFOLLOW make the open fail if anything is still at the draft name, rather than
  // writing through it.
  device::UniqueFd fd(::openat(dir_fd, kDraftName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Error(device::last_error());
  // The mode passed to openat is narrowed by the umask, so fchmod sets exactly 0644.
  if (::fchown(fd.get(), 0, 0) != 0 || ::fchmod(fd.get(), 0644) != 0) return Error(device::last_error());
  if (auto written = write_all(fd.get(), text); !written) return written;
  // The descriptor is released before close so that a failing close is reported and the descriptor
  // is not closed twice.
  if (::close(fd.release()) != 0) return Error(device::last_error());
  return {};
}

}  // namespace

Status write_host_holder(int dir_fd) {
  auto start = own_start_time();
  if (!start) return std::move(start).error().context("读取本进程启动时间失败");
  const std::string text = fmt::format("{} {}\n", ::getpid(), *start);
  Status done = write_draft(dir_fd, text);
  // The rename replaces a link at the name rather than following it.
  if (done && ::renameat(dir_fd, kDraftName, dir_fd, kHostHolderName) != 0) done = Error(device::last_error());
  if (!done) {
    (void)::unlinkat(dir_fd, kDraftName, 0);
    return std::move(done).error().context(fmt::format("写 {} 失败", kHostHolderName));
  }
  return {};
}

// Errors are ignored, for example when the file is already gone.
void remove_host_holder(int dir_fd) { (void)::unlinkat(dir_fd, kHostHolderName, 0); }

}  // namespace quillvane::engine
