// Whether only root could have changed what is at a path: the privilege
// set-up grants root rights to nothing that another user could rewrite or
// replace. The path is walked the way the kernel would walk it, one name at a
// time, following every symbolic link on the way by hand, so that each
// directory the walk passes through is checked: the ones holding links in the
// middle of a chain as much as the ones on the path as written.
#pragma once

#include <QString>

#include "platform/privilege_platform.hpp"

namespace quillvane::app::platform {

// As many links as the kernel follows in one lookup before it gives up.
inline constexpr int kMaxLinksInPath = 40;

// What a walk along a path found.
struct RootOnlyWalk {
  QString resolved;  // the path with every link, "." and ".." resolved; empty on a problem
  QString problem;   // why someone other than root could have changed it, or empty
};

// Walks the absolute `path`: "/", each directory the walk enters and the file
// it ends at (when it exists) must be owned by root and writable by neither
// others nor a group other than the administrators' (a sticky shared
// directory such as /tmp fails; /Applications on macOS passes) or, for a
// directory, root's system group (/private/var/run on macOS passes), and no
// access list may let anyone else write there (checkAccessList). A missing
// part ends the walk with success and the rest of the path as written: only
// root can create it inside a directory that passes. Once a walk passed,
// nobody but root can change any link it followed, so the path keeps leading
// to the resolved one.
RootOnlyWalk walkRootOnlyPath(const QString& path);

// The same walk, with `groups` in place of this platform's rootGroups().
RootOnlyWalk walkRootOnlyPath(const QString& path, const RootGroups& groups);

// The problem of walkRootOnlyPath(path), or the empty text.
QString rootOnlyPathProblem(const QString& path);

}  // namespace quillvane::app::platform
