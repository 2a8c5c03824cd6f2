// Sets a POSIX access ACL the way setfacl does: straight into the
// system.posix_acl_access attribute, in the kernel's little-endian format (a
// version word, then one tag, permission and id per entry). The file's group
// bits then show the mask. Linux only.
#pragma once

#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace quillvane::testing {

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;  // 4 read, 2 write, 1 execute or search
  std::uint32_t id;    // uid or gid of a named entry, else kAclNoId
};

inline constexpr std::uint16_t kAclUserObj = 0x01;
inline constexpr std::uint16_t kAclUser = 0x02;
inline constexpr std::uint16_t kAclGroupObj = 0x04;
inline constexpr std::uint16_t kAclGroup = 0x08;
inline constexpr std::uint16_t kAclMask = 0x10;
inline constexpr std::uint16_t kAclOther = 0x20;
inline constexpr std::uint32_t kAclNoId = 0xffffffff;

// 0, or the errno of setting it.
inline int set_access_acl(const std::string& path, const std::vector<AclEntry>& entries) {
  std::string value;
  const auto put = [&value](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) value.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return ::setxattr(path.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) == 0 ? 0 : errno;
}

// What `setfacl -m u:UID:rwx` gives a 0755 directory: the named user and
// the mask may write; owner, group and others keep 7, 5 and 5.
inline std::vector<AclEntry> acl_letting_user_write(uid_t uid) {
  return {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, static_cast<std::uint32_t>(uid)}, {kAclGroupObj, 5, kAclNoId},
          {kAclMask, 7, kAclNoId}, {kAclOther, 5, kAclNoId}};
}

}  // namespace quillvane::testing
