/*
 * askRunningInstance is the launch's side: it connects to the socket and reads one short line
 * until its deadline. On the instance's side, listen binds the socket and opens a wake pipe, and
 * the constructor starts run, which accepts connections, parks them in m_waiting and calls
 * m_arrived. answerWaiting and quitting write a line to each parked connection and close it.
 * m_quitting, guarded by m_mutex with m_waiting, makes later arrivals be told "quitting" at once.
 * The destructor wakes the thread through the pipe and joins it.
 */
#include "platform/LaunchChannel.hpp"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace quillvane::app::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Answers are matched whole, newline included, so "shown" without its newline or with bytes after
// it is no answer.
constexpr char kShown[] = "shown\n";
constexpr char kQuitting[] = "quitting\n";

// An answer is one short line; anything longer is none.
constexpr std::size_t kMaxAnswer = 32;

// Close-on-exec and non-blocking. Where the system makes descriptors so at
// once, that is done there, before an engine launch on another thread could
// inherit them.
void prepare(int fd, bool nonBlocking) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (nonBlocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
#if defined(SO_NOSIGPIPE)
  // Where the platform has this option, writing to a closed peer fails with EPIPE instead of
  // raising SIGPIPE.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

int localSocket() {
#if defined(SOCK_CLOEXEC)
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
#else
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
#endif
  if (fd >= 0) prepare(fd, true);
  return fd;
}

// The address of `path`, or false when it does not fit.
bool addressOf(const QString& path, sockaddr_un& address) {
  const QByteArray path8 = QFile::encodeName(path);
  address = {};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero that address = {} put in sun_path, and an
  // empty path is refused.
  if (path8.isEmpty() || static_cast<std::size_t>(path8.size()) >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path8.constData(), static_cast<std::size_t>(path8.size()));
  return true;
}

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // A deadline already past gives 0, so poll only checks; more than a minute left is cut to one.
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void say(int fd, LaunchAnswer answer) {
  const char* line = answer == LaunchAnswer::shown ? kShown : kQuitting;
#if defined(MSG_NOSIGNAL)
  const int flags = MSG_NOSIGNAL;
#else
  const int flags = 0;
#endif
  // A fresh connection's buffer takes a line at once; a launch that has
  // given up meanwhile gets nothing.
  (void)!::send(fd, line, std::strlen(line), flags);
}

LaunchAnswer readAnswer(int fd, Clock::time_point deadline) {
  QByteArray text;
  // One read may carry the total past kMaxAnswer; such text matches neither answer and ends as
  // none.
  while (!text.contains('\n') && static_cast<std::size_t>(text.size()) < kMaxAnswer) {
    pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&wait, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return LaunchAnswer::none;
    char buffer[kMaxAnswer];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return LaunchAnswer::none;  // closed unanswered
    text.append(buffer, n);
  }
  if (text == kShown) return LaunchAnswer::shown;
  if (text == kQuitting) return LaunchAnswer::quitting;
  return LaunchAnswer::none;
}

}  // namespace

LaunchAnswer askRunningInstance(const QString& path, Clock::time_point deadline) {
  sockaddr_un address{};
  if (!addressOf(path, address)) return LaunchAnswer::none;
  const int fd = localSocket();
  if (fd < 0) return LaunchAnswer::none;
  LaunchAnswer answer = LaunchAnswer::none;
  // Non-blocking: an instance that is stopped with a full backlog must not
  // hold the launch past its deadline.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || errno == EINPROGRESS) {
    // A pending connect is waited out by readAnswer's poll; one that fails then makes the read
    // fail, which gives none.
    answer = readAnswer(fd, deadline);
  }
  ::close(fd);
  return answer;
}

std::unique_ptr<LaunchListener> LaunchListener::listen(const QString& path, Arrived arrived, QString& error) {
  sockaddr_un address{};
  if (!addressOf(path, address)) {
    error = QStringLiteral("the path is too long for a socket");
    return nullptr;
  }
  const int fd = localSocket();
  int wake[2] = {-1, -1};
  const auto fail = [&](int errorNumber) {
    error = qt_error_string(errorNumber);
    for (const int open : {fd, wake[0], wake[1]}) {
      if (open >= 0) ::close(open);
    }
    return nullptr;
  };
  if (fd < 0) return fail(errno);
  ::unlink(address.sun_path);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail(errno);
  // Both pipe ends are made non-blocking, so the destructor's one-byte write cannot block.
  if (::listen(fd, 16) != 0 || ::pipe(wake) != 0) return fail(errno);
  prepare(wake[0], true);
  prepare(wake[1], true);
  return std::unique_ptr<LaunchListener>(new LaunchListener(path, fd, wake[0], wake[1], std::move(arrived)));
}

LaunchListener::LaunchListener(QString path, int listenFd, int wakeRead, int wakeWrite, Arrived arrived)
    : m_path(std::move(path)),
      m_listenFd(listenFd),
      m_wakeRead(wakeRead),
      m_wakeWrite(wakeWrite),
      m_arrived(std::move(arrived)),
      m_thread([this] { run(); }) {}

LaunchListener::~LaunchListener() {
  {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  (void)!::write(m_wakeWrite, "x", 1);
  m_thread.join();
  // Closed only after the join, when the thread can no longer add to m_waiting.
  for (const int fd : m_waiting) ::close(fd);
  ::close(m_listenFd);
  ::close(m_wakeRead);
  ::close(m_wakeWrite);
  ::unlink(QFile::encodeName(m_path).constData());
}

void LaunchListener::run() {
  pollfd watched[2] = {{.fd = m_listenFd, .events = POLLIN, .revents = 0},
                       {.fd = m_wakeRead, .events = POLLIN, .revents = 0}};
  for (;;) {
    if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
    {
      const std::lock_guard lock(m_mutex);
      // Checked after every wake, so the byte the destructor writes ends the loop; the pipe is
      // never read.
      if (m_stop) return;
    }
    if ((watched[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if ((watched[0].revents & POLLIN) == 0) continue;
#if defined(__linux__)
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int fd = ::accept(m_listenFd, nullptr, nullptr);
#endif
    if (fd >= 0) accepted(fd);
  }
}

void LaunchListener::accepted(int fd) {
  // Accepted connections stay blocking; on Linux accept4 already set close-on-exec, elsewhere it
  // is set here.
  prepare(fd, false);
  {
    const std::lock_guard lock(m_mutex);
    if (!m_quitting) {
      m_waiting.push_back(fd);
      fd = -1;
    }
  }
  if (fd >= 0) {
    say(fd, LaunchAnswer::quitting);
    ::close(fd);
    return;
  }
  // Called outside the lock, so the callback may call answerWaiting, which takes m_mutex, without
  // deadlock.
  m_arrived();
}

void LaunchListener::answerWaiting(LaunchAnswer answer) {
  const std::lock_guard lock(m_mutex);
  // Once m_quitting is set, "shown" is dropped, even when it comes between quitting's flag and its
  // own answerWaiting call.
  if (answer == LaunchAnswer::none || (answer == LaunchAnswer::shown && m_quitting)) return;
  for (const int fd : m_waiting) {
    say(fd, answer);
    ::close(fd);
  }
  m_waiting.clear();
}

void LaunchListener::quitting() {
  {
    const std::lock_guard lock(m_mutex);
    // The flag goes first: from then on accepted answers new connections itself, and answerWaiting
    // below clears those already parked.
    m_quitting = true;
  }
  answerWaiting(LaunchAnswer::quitting);
}

}  // namespace quillvane::app::platform
