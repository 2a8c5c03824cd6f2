// Force-included first in the syntax check of the macOS sources: what Darwin
// declares in headers that glibc has too, written from Apple's public
// documentation (the posix_spawn(2), socket and confstr(3) man pages).
#pragma once

#include <spawn.h>

// The system domain of kernel controls (<sys/socket.h> on Darwin).
#define AF_SYSTEM 32
#define PF_SYSTEM AF_SYSTEM

// posix_spawn extensions: inherit a descriptor although every other one is
// closed because of POSIX_SPAWN_CLOEXEC_DEFAULT.
#define POSIX_SPAWN_CLOEXEC_DEFAULT 0x4000
extern "C" int posix_spawn_file_actions_addinherit_np(posix_spawn_file_actions_t* actions, int fd);

// Darwin's socket addresses start with their length; glibc's sockaddr_in has
// no such byte, so the check gives the field a spare one (only the syntax
// and the types are checked here, never the layout).
#define sin_len sin_zero[0]

// confstr(3): the per-user temporary directory (<unistd.h> on Darwin).
#define _CS_DARWIN_USER_TEMP_DIR 65537
