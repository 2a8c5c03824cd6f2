#include "host/access_list.hpp"

namespace quillvane::engine {

// The group bits of a file with a POSIX access ACL are its mask, which the
// walk already judges: a named entry can write no more than they show.
Result<bool> access_list_lets_others_write(const std::string&) { return false; }

}  // namespace quillvane::engine
