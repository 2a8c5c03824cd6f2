#include "platform/AccessList.hpp"

#include <sys/acl.h>

#include <cerrno>

namespace quillvane::app::platform {
namespace {

// Each right that lets its holder change what a directory holds or what a
// file says, or give themselves that right.
constexpr acl_perm_t kWriteRights[] = {
    ACL_WRITE_DATA, ACL_ADD_FILE,     ACL_APPEND_DATA,    ACL_ADD_SUBDIRECTORY,
    ACL_DELETE,     ACL_DELETE_CHILD, ACL_WRITE_SECURITY, ACL_CHANGE_OWNER,
};

// Whether `entry` allows one of kWriteRights on the file itself; an entry
// that cannot be read counts as one that does.
bool allowsWriting(acl_entry_t entry) {
  acl_tag_t tag = ACL_UNDEFINED_TAG;
  if (::acl_get_tag_type(entry, &tag) != 0) return true;
  if (tag != ACL_EXTENDED_ALLOW) return false;
  // An entry only for what is created inside does not apply to the file itself.
  acl_flagset_t flags = nullptr;
  if (::acl_get_flagset_np(entry, &flags) != 0) return true;
  if (::acl_get_flag_np(flags, ACL_ENTRY_ONLY_INHERIT) == 1) return false;
  acl_permset_t rights = nullptr;
  if (::acl_get_permset(entry, &rights) != 0) return true;
  for (const acl_perm_t right : kWriteRights) {
    if (::acl_get_perm_np(rights, right) != 0) return true;  // granted, or not known
  }
  return false;
}

// Whether `entry` is an allow entry that files made in its directory
// inherit; an entry that cannot be read counts as one that is.
bool passedOnToFiles(acl_entry_t entry) {
  acl_tag_t tag = ACL_UNDEFINED_TAG;
  if (::acl_get_tag_type(entry, &tag) != 0) return true;
  if (tag != ACL_EXTENDED_ALLOW) return false;
  acl_flagset_t flags = nullptr;
  if (::acl_get_flagset_np(entry, &flags) != 0) return true;
  return ::acl_get_flag_np(flags, ACL_ENTRY_FILE_INHERIT) != 0;  // set, or not known
}

struct EntrySearch {
  bool found = false;
  int error = 0;  // errno when the list could not be read
};

// Whether an entry of the extended ACL of `path` (a final symbolic link not
// followed) passes `test`. A file without an ACL has none.
EntrySearch findEntry(const char* path, bool (*test)(acl_entry_t)) {
  acl_t acl = ::acl_get_link_np(path, ACL_TYPE_EXTENDED);
  if (acl == nullptr) {
    if (errno == ENOENT) return {};  // no extended ACL
    return {.found = false, .error = errno};
  }
  bool found = false;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; !found && ::acl_get_entry(acl, which, &entry) == 0; which = ACL_NEXT_ENTRY) {
    found = test(entry);
  }
  ::acl_free(acl);
  return {.found = found, .error = 0};
}

}  // namespace

// Every entry counts, whoever it names: an entry's holder is a UUID here, and
// the administrators' group needs none to write its directories.
AccessListCheck checkAccessList(const char* path, gid_t) {
  const EntrySearch search = findEntry(path, allowsWriting);
  return {.othersMayWrite = search.found, .error = search.error};
}

// An inherited allow entry lets its holder at the file whatever its mode
// says, from the moment the file is made; taking it away afterwards would
// come too late.
InheritedAccessCheck checkInheritedAccess(const char* dir) {
  const EntrySearch search = findEntry(dir, passedOnToFiles);
  return {.passesOn = search.found, .error = search.error};
}

}  // namespace quillvane::app::platform
