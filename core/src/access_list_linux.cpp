#include "quillvane/core/access_list.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane::core {
namespace {

// The POSIX access ACL as the kernel hands it out (linux/posix_acl_xattr.h):
// a little-endian version word, then per entry a 16-bit tag, 16-bit
// permissions and a 32-bit id.
constexpr const char* kAccessAclName = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;
constexpr std::uint16_t kTagUser = 0x02;
constexpr std::uint16_t kTagGroup = 0x08;
constexpr std::uint16_t kTagMask = 0x10;
constexpr std::uint16_t kPermWrite = 0x02;

std::uint32_t little_endian(const unsigned char* bytes, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
  return value;
}

// The attribute's bytes, or an errno (ENODATA: the file has no access ACL).
int read_access_acl(const char* path, std::vector<unsigned char>& value) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = ::lgetxattr(path, kAccessAclName, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::lgetxattr(path, kAccessAclName, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;  // ERANGE: it grew in between
  }
  return ERANGE;
}

}  // namespace

AccessListWrite access_list_write(const char* path) {
  std::vector<unsigned char> acl;
  if (const int err = read_access_acl(path, acl); err != 0) {
    if (err == ENODATA || err == ENOTSUP) return {};
    return {.others_may_write = false, .error = err};
  }
  if (acl.size() < kHeaderSize || (acl.size() - kHeaderSize) % kEntrySize != 0 ||
      little_endian(acl.data(), 4) != kAclVersion) {
    return {.others_may_write = false, .error = EINVAL};
  }
  // Named entries get no more than the mask; without one (never so with
  // named entries) nothing limits them.
  std::uint16_t mask = 0xffff;
  bool named_write = false;
  for (std::size_t at = kHeaderSize; at < acl.size(); at += kEntrySize) {
    const auto tag = static_cast<std::uint16_t>(little_endian(&acl[at], 2));
    const auto perm = static_cast<std::uint16_t>(little_endian(&acl[at + 2], 2));
    if (tag == kTagMask) mask = perm;
    if ((tag == kTagUser || tag == kTagGroup) && (perm & kPermWrite) != 0) named_write = true;
  }
  return {.others_may_write = named_write && (mask & kPermWrite) != 0, .error = 0};
}

}  // namespace quillvane::core
