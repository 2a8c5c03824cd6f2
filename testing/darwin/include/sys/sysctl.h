// The part of Darwin's <sys/sysctl.h> the app and the engine use (sysctl(3), KERN_PROC):
// a process's table entry with its start time, state and command name.
// Written from Apple's public documentation; only names and types matter
// here, never the layout.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#define CTL_KERN 1
#define KERN_PROC 14
#define KERN_PROC_PID 1
#define MAXCOMLEN 16
#define SZOMB 5

struct extern_proc {
  struct timeval p_starttime;
  char p_stat;
  char p_comm[MAXCOMLEN + 1];
};

struct kinfo_proc {
  struct extern_proc kp_proc;
};

extern "C" int sysctl(int* name, unsigned int namelen, void* oldp, size_t* oldlenp, void* newp, size_t newlen);
