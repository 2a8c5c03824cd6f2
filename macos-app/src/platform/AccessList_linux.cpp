#include "platform/AccessList.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>

namespace quillvane::app::platform {
namespace {

// Whether `entry` grants writing; an entry that cannot be read counts as one
// that does.
bool grantsWrite(acl_entry_t entry) {
  acl_permset_t perms = nullptr;
  if (::acl_get_permset(entry, &perms) != 0) return true;
  return ::acl_get_perm(perms, ACL_WRITE) != 0;  // granted, or not known
}

// Whether the named entry `entry` (tagged `tag`) is root's or the
// administrators' group's, whose write the walk allows as it allows their
// owner and group bits.
bool namesRootOrAdministrators(acl_entry_t entry, acl_tag_t tag, gid_t administrators) {
  void* id = ::acl_get_qualifier(entry);
  if (id == nullptr) return false;
  const bool theirs = tag == ACL_USER ? *static_cast<uid_t*>(id) == 0 : *static_cast<gid_t*>(id) == administrators;
  ::acl_free(id);
  return theirs;
}

}  // namespace

// The group bits of a file with an access ACL show its mask: the most any
// named entry may do, but not who. A named entry that may write lets
// someone other than the file's group write, whatever group owns the file.
AccessListCheck checkAccessList(const char* path, gid_t administrators) {
  acl_t acl = ::acl_get_file(path, ACL_TYPE_ACCESS);
  if (acl == nullptr) {
    // A file system without ACLs: the mode bits are all there is.
    if (errno == EOPNOTSUPP) return {};
    return {.othersMayWrite = false, .error = errno};
  }
  bool maskWrites = true;  // a list without a mask has no named entry either
  bool namedWrites = false;
  acl_entry_t entry = nullptr;
  int got = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
  for (; got == 1; got = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry)) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (::acl_get_tag_type(entry, &tag) != 0) {
      namedWrites = true;  // not known: counts as a writer
    } else if (tag == ACL_MASK) {
      maskWrites = grantsWrite(entry);
    } else if ((tag == ACL_USER || tag == ACL_GROUP) && grantsWrite(entry)) {
      namedWrites = namedWrites || !namesRootOrAdministrators(entry, tag, administrators);
    }
  }
  const int error = got < 0 ? errno : 0;
  ::acl_free(acl);
  if (error != 0) return {.othersMayWrite = false, .error = error};
  return {.othersMayWrite = maskWrites && namedWrites, .error = 0};
}

// Nothing a default ACL passes on outlasts the mode the set-up gives its
// files (the mode's group bits become the mask), so nothing here matters.
InheritedAccessCheck checkInheritedAccess(const char*) { return {}; }

}  // namespace quillvane::app::platform
