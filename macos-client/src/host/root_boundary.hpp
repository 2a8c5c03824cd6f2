// The root boundary of the set-user-ID engine. Installed set-user-ID root, the
// engine runs with root rights for whoever starts it, inside that user's
// environment. So before it changes anything it makes sure that the caller is
// root or the one user the privilege set-up recorded, and that every program
// it will run as root is a file that only root could have changed.
#pragma once

#include <quillvane/core/result.hpp>

#include <sys/types.h>

#include <string>
#include <vector>

#include "host/host_tools.hpp"
#include "host/root_only_path.hpp"

namespace quillvane::engine {

// The uid the set-up recorded in `user_file` (decimal, one line), read only
// when the file passes check_root_only_path.
Result<uid_t> read_engine_user(const std::string& user_file);

struct RootUse {
  uid_t real_uid;
  uid_t effective_uid;
};

// Nothing to check when the engine runs as plain root (sudo, tests) or without
// root rights. Running set-user-ID root for another user: that user must be
// the recorded one, and every program path must pass check_root_only_path.
Status check_root_use(RootUse use, const std::string& user_file, const std::vector<std::string>& programs);

// The same for this process, the build-time user file, the tools and the
// rm that the cleanup script runs as root.
Status check_root_use();

}  // namespace quillvane::engine
