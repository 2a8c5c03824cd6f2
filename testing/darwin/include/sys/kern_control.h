// Syntax check of the macOS sources: kernel control sockets (Darwin's
// <sys/kern_control.h>, from Apple's public documentation).
#pragma once

#include <sys/ioctl.h>
#include <sys/types.h>

#include <cstdint>

#define MAX_KCTL_NAME 96

struct ctl_info {
  std::uint32_t ctl_id;
  char ctl_name[MAX_KCTL_NAME];
};

struct sockaddr_ctl {
  unsigned char sc_len;
  unsigned char sc_family;
  std::uint16_t ss_sysaddr;
  std::uint32_t sc_id;
  std::uint32_t sc_unit;
  std::uint32_t sc_reserved[5];
};

#define CTLIOCGINFO _IOWR('N', 3, struct ctl_info)
