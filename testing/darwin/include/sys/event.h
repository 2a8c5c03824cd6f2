// Syntax check of the macOS sources: kqueue and kevent (Darwin's
// <sys/event.h>, from the kqueue(2) man page).
#pragma once

#include <time.h>

#include <cstdint>

// ident is pointer-sized so it can hold a descriptor for EVFILT_READ or a process id for
// EVFILT_PROC alike.
struct kevent {
  std::uintptr_t ident;
  std::int16_t filter;
  std::uint16_t flags;
  std::uint32_t fflags;
  std::intptr_t data;
  void* udata;
};

// The filter values are negative, which the signed 16-bit filter member holds.
#define EVFILT_READ (-1)
#define EVFILT_PROC (-5)
#define EV_ADD 0x0001
#define EV_DELETE 0x0002
#define EV_ONESHOT 0x0010
#define NOTE_EXIT 0x80000000U

// kevp is evaluated once into kevp_, so an argument with side effects runs once, and do/while(0)
// lets the macro stand as one statement after an unbraced if.
#define EV_SET(kevp, a, b, c, d, e, f) \
  do {                                 \
    struct kevent* kevp_ = (kevp);     \
    kevp_->ident = (a);                \
    kevp_->filter = (b);               \
    kevp_->flags = (c);                \
    kevp_->fflags = (d);               \
    kevp_->data = (e);                 \
    kevp_->udata = (f);                \
  } while (0)

extern "C" {
int kqueue(void);
int kevent(int kq, const struct kevent* changelist, int nchanges, struct kevent* eventlist, int nevents,
           const struct timespec* timeout);
}
