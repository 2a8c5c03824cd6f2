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

#include <cerrno>
#include <csignal>
#include <cstdint>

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

}  // namespace quillvane::app::test
