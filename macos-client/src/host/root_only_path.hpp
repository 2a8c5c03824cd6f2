// Whether only root could have changed what a path leads to. The path is
// walked the way the kernel would walk it, one name at a time, following
// every symbolic link on the way by hand, so that each directory the walk
// passes through is checked: the ones holding links in the middle of a chain
// as much as the ones on the path as written and the final file's own.
#pragma once

#include <quillvane/core/result.hpp>

#include <string>

namespace quillvane::engine {

// As many links as the kernel follows in one lookup before it gives up.
inline constexpr int kMaxLinksInPath = 40;

// `path` with every link, "." and ".." resolved, when only root could have
// changed where it leads: "/", each directory the walk enters and the final
// file (when it exists) owned by root and writable by neither group nor
// others, by mode bits or access list (access_list_lets_others_write). A missing
// part ends the walk with success (only root can create it in a directory
// that passed) and the rest of the path as written. The error names the
// part that fails.
Result<std::string> resolve_root_only_path(const std::string& path);

// The same check, without the resolved path.
Status check_root_only_path(const std::string& path);

}  // namespace quillvane::engine
