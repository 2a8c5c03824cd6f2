// Syntax check of the macOS sources: the system domain's protocols (Darwin's
// <sys/sys_domain.h>, from Apple's public documentation).
#pragma once

#define SYSPROTO_EVENT 1
#define SYSPROTO_CONTROL 2
#define AF_SYS_CONTROL 2
