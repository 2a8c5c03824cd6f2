// What a file's access list (ACL) adds to its mode bits, for the root-only
// walk (AccessList_linux.cpp, AccessList_macos.cpp).
#pragma once

namespace quillvane::app::platform {

struct AccessListCheck {
  bool othersMayWrite = false;  // an entry lets someone write, add or delete entries
  int error = 0;                // errno when the list could not be read: then nothing is known
};

// The access list of `path` itself (a final symbolic link is not followed):
// whether it lets anyone write to the file, add entries to it or delete
// them, where its owner, group and mode bits alone would not show it. A file
// without an access list gives `othersMayWrite` false.
//
// macOS: an allow entry of the extended ACL that applies to the file itself
// and grants writing data, adding a file or subdirectory, deleting it or an
// entry in it, changing the ACL or taking ownership. Linux: never, as the
// group bits of a file with an access ACL show its mask.
AccessListCheck checkAccessList(const char* path);

}  // namespace quillvane::app::platform
