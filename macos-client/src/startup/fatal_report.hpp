// The report written to standard error when the engine ends with an error:
//
//   Error: TLS 握手失败
//
//   Caused by:
//       Connection reset by peer
//
// One cause is indented by four blanks; two or more are numbered from 0,
// the number right-aligned in five characters, then a colon and a blank.
#pragma once

#include <quillvane/core/result.hpp>

#include <string>

namespace quillvane::engine {

std::string render_fatal_report(const Error& error);

}  // namespace quillvane::engine
