// Moves the whole test process into its own network and mount namespaces,
// once, before any thread exists: what the stand-in tools change there
// (routes, /etc/resolv.conf, files under a tmpfs) vanishes with the process
// and never reaches the host.
#pragma once

#include <optional>
#include <string>

namespace quillvane::testing {

// Enters the private namespaces (first call only) and makes every mount
// private. Gives why it failed, or nothing when the process is now private.
std::optional<std::string> enter_private_host();

// Bind-mounts `file` over `target` inside the private mount namespace.
std::optional<std::string> bind_over(const std::string& file, const std::string& target);

// Mounts an empty tmpfs over the existing directory `dir` inside the private
// mount namespace (never creates it: that would reach the host's disk).
std::optional<std::string> tmpfs_at(const std::string& dir);

}  // namespace quillvane::testing

#define QV_SKIP_WITHOUT_PRIVATE_HOST()                                                      \
  do {                                                                                      \
    if (auto qv_why_ = ::quillvane::testing::enter_private_host())                  \
      GTEST_SKIP() << "cannot make private network and mount namespaces here: " << *qv_why_; \
  } while (0)
