// Sets a POSIX ACL the way setfacl does: straight into the
// system.posix_acl_access (or, for what a directory's new entries inherit,
// system.posix_acl_default) attribute, in the kernel's little-endian format
// (a version word, then one tag, permission and id per entry). With an
// access ACL the file's group bits show the mask. Linux only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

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

// 0, or the errno of setting the ACL `attribute` of `path`.
inline int set_posix_acl(const std::string& path, const char* attribute, const std::vector<AclEntry>& entries) {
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
  return ::setxattr(path.c_str(), attribute, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

inline constexpr const char* kAccessAcl = "system.posix_acl_access";
inline constexpr const char* kDefaultAcl = "system.posix_acl_default";

// 0, or the errno of setting it.
inline int set_access_acl(const std::string& path, const std::vector<AclEntry>& entries) {
  return set_posix_acl(path, kAccessAcl, entries);
}

// 0, or the errno of reading the ACL `attribute` of `path` into `entries`
// (none when the file has no such ACL: only its mode bits).
inline int get_posix_acl(const std::string& path, const char* attribute, std::vector<AclEntry>& entries) {
  entries.clear();
  unsigned char value[4 + 8 * 64];
  const ssize_t n = ::getxattr(path.c_str(), attribute, value, sizeof value);
  if (n < 0) return errno == ENODATA ? 0 : errno;
  const auto get = [&value](std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | value[at + static_cast<std::size_t>(i)];
    return v;
  };
  for (std::size_t at = 4; at + 8 <= static_cast<std::size_t>(n); at += 8) {
    entries.push_back({static_cast<std::uint16_t>(get(at, 2)), static_cast<std::uint16_t>(get(at + 2, 2)), get(at + 4, 4)});
  }
  return 0;
}

// Whether a named user or group entry of an access ACL may write under its
// mask.
inline bool named_entry_may_write(const std::vector<AclEntry>& entries) {
  std::uint16_t mask = 7;
  for (const AclEntry& e : entries) {
    if (e.tag == kAclMask) mask = e.perm;
  }
  for (const AclEntry& e : entries) {
    if ((e.tag == kAclUser || e.tag == kAclGroup) && (e.perm & mask & 2) != 0) return true;
  }
  return false;
}

// What `setfacl -m u:UID:rwx` gives a 0755 directory: the named user and
// the mask may write; owner, group and others keep 7, 5 and 5.
inline std::vector<AclEntry> acl_letting_user_write(uid_t uid) {
  return {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, static_cast<std::uint32_t>(uid)}, {kAclGroupObj, 5, kAclNoId},
          {kAclMask, 7, kAclNoId}, {kAclOther, 5, kAclNoId}};
}

// A root:root 0755 directory or file given one ACL, and what each root-only
// walk must make of it. Both programs judge the same list alike, apart from
// the app's exception for root and the administrators' group (Linux: gid
// 0), which the engine, letting no group write at all, never grants.
struct RootOnlyAclCase {
  std::string what;
  bool is_dir;
  const char* attribute;  // kAccessAcl or kDefaultAcl
  std::vector<AclEntry> entries;
  bool app_root_only;
  bool engine_root_only;
};

// Each case for a directory and for a file (a default ACL, which only a
// directory has, for a directory alone). `user` and `group` name an ordinary
// user and group.
inline std::vector<RootOnlyAclCase> root_only_acl_cases(uid_t user, gid_t group) {
  // The kernel takes the entries in the order of their tags.
  const auto with_named = [](std::uint16_t tag, std::uint32_t id, std::uint16_t mask) {
    std::vector<AclEntry> entries{{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 5, kAclNoId},
                                  {kAclMask, mask, kAclNoId}, {kAclOther, 5, kAclNoId}};
    entries.insert(tag == kAclUser ? entries.begin() + 1 : entries.begin() + 2, {tag, 7, id});
    return entries;
  };
  const RootOnlyAclCase lists[] = {
      {"a named user who may write", true, kAccessAcl, acl_letting_user_write(user), false, false},
      {"a named group that may write", true, kAccessAcl, with_named(kAclGroup, group, 7), false, false},
      {"a named user whose write the mask takes away", true, kAccessAcl, with_named(kAclUser, user, 5), true, true},
      {"the administrators' group named, and it may write", true, kAccessAcl, with_named(kAclGroup, 0, 7), true,
       false},
      {"root named, and it may write", true, kAccessAcl, with_named(kAclUser, 0, 7), true, false},
  };
  std::vector<RootOnlyAclCase> cases;
  for (const RootOnlyAclCase& c : lists) {
    cases.push_back(c);
    cases.back().what += ", a directory";
    cases.push_back(c);
    cases.back().what += ", a file";
    cases.back().is_dir = false;
  }
  cases.push_back({"a named user who may write, only in a directory's default ACL", true, kDefaultAcl,
                   acl_letting_user_write(user), true, true});
  return cases;
}

// Makes `path` the directory or empty file of `c`, root:root 0755 with its
// ACL: 0, or the errno of the step that failed.
inline int make_root_only_acl_part(const std::string& path, const RootOnlyAclCase& c) {
  if (c.is_dir) {
    if (::mkdir(path.c_str(), 0755) != 0) return errno;
  } else {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
    if (fd < 0) return errno;
    ::close(fd);
  }
  if (::chown(path.c_str(), 0, 0) != 0 || ::chmod(path.c_str(), 0755) != 0) return errno;
  return set_posix_acl(path, c.attribute, c.entries);
}

}  // namespace quillvane::testing
