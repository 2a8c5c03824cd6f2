// Syntax check of the macOS sources: the utun kernel control (Darwin's
// <net/if_utun.h>, from Apple's public documentation).
#pragma once

#define UTUN_CONTROL_NAME "com.apple.net.utun_control"
#define UTUN_OPT_IFNAME 2
