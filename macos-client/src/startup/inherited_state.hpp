// What a process inherits from whoever starts it and the engine must not take
// as given: closed standard streams, resource limits, signal dispositions and
// the signal mask. Installed set-user-ID root, the engine would otherwise let
// the caller shape its own writes as root and the tools it runs.
#pragma once

namespace quillvane::engine {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, as
// daemons do: otherwise the next file the engine opens would take that
// number, and its log lines or a tool's streams would land in it (on macOS a
// spawn that passes on a closed descriptor fails outright). Call it before
// anything else opens a file.
void open_standard_streams();

// Whether the process runs with another user's rights than its caller's.
bool running_set_user_id();

// For a set-user-ID start: the file-size and core limits raised as far as
// the process may (a hard limit the caller lowered stays where it is without
// the right to raise it), every signal disposition back to its default and
// the signal mask emptied.
void reset_caller_limits_and_signals();

}  // namespace quillvane::engine
