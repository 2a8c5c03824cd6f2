// Syntax check of the macOS sources: the interface ioctls glibc lacks
// (Darwin's <sys/sockio.h>), with the alias request they take (Darwin's
// <net/if.h>), from Apple's public documentation.
#pragma once

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

struct ifaliasreq {
  char ifra_name[IFNAMSIZ];
  struct sockaddr ifra_addr;
  struct sockaddr ifra_broadaddr;
  struct sockaddr ifra_mask;
};

#define SIOCAIFADDR _IOW('i', 26, struct ifaliasreq)
