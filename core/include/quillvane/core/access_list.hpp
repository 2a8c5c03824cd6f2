// What a file's access list (ACL) adds to its mode bits. Both root-only
// checks, the app's privilege set-up and the set-user-ID engine, count a
// directory or file whose access list lets someone write to it, add entries
// to it or delete them as one that others may write: its owner, group and
// mode alone would not show it.
#pragma once

namespace quillvane::core {

struct AccessListWrite {
  bool others_may_write = false;  // an entry grants writing, adding or deleting entries
  int error = 0;                  // errno when the list could not be read: then nothing is known
};

// The access list of `path` itself (a final symbolic link is not followed).
// A file without an access list, or on a file system without them, gives
// `others_may_write` false.
//
// Linux: the POSIX access ACL; a named user or named group entry that may
// write, as far as the mask lets it, counts. macOS: the extended ACL; an
// allow entry that applies to the file itself and grants writing data,
// adding a file or subdirectory, deleting it or an entry in it, changing
// its ACL or taking its ownership counts.
AccessListWrite access_list_write(const char* path);

}  // namespace quillvane::core
