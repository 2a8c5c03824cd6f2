// Which host changes a run makes, chosen once from the command line.
#pragma once

#include "startup/config.hpp"

namespace quillvane::engine {

enum class Mode {
  TunnelOnly,  // neither flag: routes and DNS stay as they were
  Safe,        // --route-all: all IPv4 through the tunnel, public resolvers
  Smart,       // --smart (with or without --route-all): CN blocks direct, split DNS
};

// Smart wins over route-all.
constexpr Mode choose_mode(const Config& config) {
  if (config.smart) return Mode::Smart;
  if (config.route_all) return Mode::Safe;
  return Mode::TunnelOnly;
}

}  // namespace quillvane::engine
