// What a file's access list (ACL) adds to its mode bits, for the root-only
// walk, and what a directory's passes on to the files made in it, for the
// privilege set-up (AccessList_linux.cpp, AccessList_macos.cpp).
#pragma once

#include <sys/types.h>

namespace quillvane::app::platform {

struct AccessListCheck {
  bool othersMayWrite = false;  // an entry lets someone write, add or delete entries
  int error = 0;                // errno when the list could not be read: then nothing is known
};

// The access list of `path`: whether it lets anyone write to the file, add
// entries to it or delete them, where its owner, group and mode bits alone
// would not show it. A file without an access list gives `othersMayWrite`
// false.
//
// macOS (a final symbolic link is not followed): an allow entry of the
// extended ACL that applies to the file itself and grants writing data,
// adding a file or subdirectory, deleting it or an entry in it, changing the
// ACL or taking ownership, whoever it names.
//
// Linux (a final symbolic link is followed; the walk hands over no link, and
// a Linux link has no list of its own): a named user or group entry of the
// access ACL whose permissions, under the mask, include writing, unless it
// names root or the group `administrators`. The group bits of such a file
// show the mask, which may be one user's write rather than its group's.
AccessListCheck checkAccessList(const char* path, gid_t administrators);

struct InheritedAccessCheck {
  bool passesOn = false;  // files made in the directory get entries their mode cannot take away
  int error = 0;          // errno when the list could not be read: then nothing is known
};

// Whether files made in the directory `dir` get access-list entries from it
// that would let their holders at the file whatever mode it is given.
//
// macOS (a final symbolic link is not followed): an allow entry of the
// directory's extended ACL that files inherit, whatever it grants.
//
// Linux: never. A default ACL is passed on, but the entries it gives a file
// stay under the file's mask, which the file's mode sets: the set-up makes
// its files at mode 0 and then gives them their final mode.
InheritedAccessCheck checkInheritedAccess(const char* dir);

}  // namespace quillvane::app::platform
