// A process started under a process id of the test's choosing (Linux 5.5 and
// later, as root): how a test makes an ended engine's id belong to another
// process at once, as happens by itself on a busy host. The process is a
// copy of sleep under a name of the test's choosing, a child of the test,
// and is killed and reaped when it goes out of scope.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <linux/sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>

namespace quillvane::app::test {

class ProcessWithId {
 public:
  // Starts `program` (a copy of sleep) with the argument "60" under `pid`,
  // which must be free. started() tells whether it was; error() why not.
  ProcessWithId(qint32 pid, const QString& program) {
    QByteArray path = QFile::encodeName(program);
    QByteArray seconds = "60";
    char* argv[] = {path.data(), seconds.data(), nullptr};
    pid_t wanted = static_cast<pid_t>(pid);
    clone_args args{};
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uint64_t>(&wanted);
    args.set_tid_size = 1;
    const long rc = ::syscall(SYS_clone3, &args, sizeof args);
    if (rc == 0) {
      // The child: only async-signal-safe calls until the program runs.
      ::execv(argv[0], argv);
      ::_exit(127);
    }
    if (rc < 0) {
      m_error = errno;
      return;
    }
    m_pid = static_cast<qint32>(rc);
  }
  ~ProcessWithId() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
  }
  ProcessWithId(const ProcessWithId&) = delete;
  ProcessWithId& operator=(const ProcessWithId&) = delete;

  bool started() const { return m_pid > 0; }
  int error() const { return m_error; }
  qint32 pid() const { return m_pid; }
  // Still running: not signalled, not ended (a zombie counts as ended).
  bool running() const {
    if (m_pid <= 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(m_pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
  }

 private:
  qint32 m_pid = 0;
  int m_error = 0;
};

// Kills `pid`, an engine that the code under test reaps on a thread of its
// own, and as soon as it has been reaped starts `other` under its id: a copy
// of sleep made at `program`, so it may carry the engine's name. Nothing of
// the caller's event loop runs in between.
inline void killAndGiveIdTo(qint32 pid, const QString& program, std::optional<ProcessWithId>& other) {
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
  QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  const QString proc = QStringLiteral("/proc/%1").arg(pid);
  for (int i = 0; i < 1000 && QFile::exists(proc); ++i) ::usleep(10000);
  ASSERT_FALSE(QFile::exists(proc)) << "reaped";
  other.emplace(pid, program);
  ASSERT_TRUE(other->started()) << std::strerror(other->error());
}

}  // namespace quillvane::app::test
