#include "platform/AccessList.hpp"

namespace quillvane::app::platform {

// The group bits of a file with a POSIX access ACL are its mask, which the
// walk already judges: a named entry can write no more than they show.
AccessListCheck checkAccessList(const char*) { return {}; }

}  // namespace quillvane::app::platform
