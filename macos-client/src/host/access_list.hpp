// What a file's access list (ACL) adds to its mode bits, for the root-only
// walk (access_list_linux.cpp, access_list_macos.cpp).
#pragma once

#include <quillvane/core/result.hpp>

#include <string>

namespace quillvane::engine {

// Whether the access list of `path` itself (a final symbolic link is not
// followed) lets anyone write to it, add entries to it or delete them, where
// its owner, group and mode bits alone would not show it. A file without an
// access list gives false.
//
// macOS: an allow entry of the extended ACL that applies to the file itself
// and grants writing data, adding a file or subdirectory, deleting it or an
// entry in it, changing the ACL or taking ownership. Linux: never, as the
// group bits of a file with an access ACL show its mask.
Result<bool> access_list_lets_others_write(const std::string& path);

}  // namespace quillvane::engine
