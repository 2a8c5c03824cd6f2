// Signals to the engine process, sent by the app itself.
//
// The engine runs set-user-ID root, which changes its effective uid only:
// its real uid stays the user's, and the kernel lets a process signal another
// whose real or saved uid equals the sender's real or effective uid. So the
// user who started the engine may stop it without root rights, and no
// password-free kill is needed.
#pragma once

#include "platform/ProcessIdentity.hpp"

namespace quillvane::app::platform {

// Asks the engine to tear down (SIGTERM), only while it still runs: its id
// is checked against its start time and name right before the signal, so a
// later process given that id is never signalled. Returns 0 or the errno of
// the failure (ESRCH when the engine has gone).
int terminateEngine(const KnownProcess& engine);

}  // namespace quillvane::app::platform
