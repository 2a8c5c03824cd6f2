// Proves that the user who starts the set-user-ID root engine can stop it
// with a plain signal, which is why no password-free kill is granted.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/EngineProcess.hpp"
#include "platform/EngineSignals.hpp"

namespace quillvane::app::platform {
namespace {

constexpr uid_t kUser = 65534;  // nobody: an unprivileged user
constexpr gid_t kGroup = 65534;

// Sends SIGTERM to `pid` from a child process running as kUser; returns the
// errno of the attempt (0 on success).
int terminateAsUser(pid_t pid) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and _exit.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0) {
      ::_exit(250);
    }
    ::_exit(terminateEngine(static_cast<qint32>(pid)));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 251;
}

// The real, effective and saved uids of a process.
QList<QByteArray> uidsOf(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("Uid:")) return line.mid(4).simplified().split(' ');
  }
  return {};
}

TEST(EngineSignals, TheUserCanStopTheSetUidRootEngineItStarted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a set-user-ID root program";
  if (!QFile::exists(QStringLiteral("/usr/bin/setpriv"))) GTEST_SKIP() << "needs setpriv to start it as a user";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QString engine = dir.filePath(QStringLiteral("setuid-sleep"));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), engine));
  ASSERT_EQ(::chown(QFile::encodeName(engine).constData(), 0, 0), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(engine).constData(), 04755), 0);

  QProcess asUser;
  asUser.start(QStringLiteral("/usr/bin/setpriv"),
               {QStringLiteral("--reuid=%1").arg(kUser), QStringLiteral("--regid=%1").arg(kGroup),
                QStringLiteral("--clear-groups"), engine, QStringLiteral("30")});
  ASSERT_TRUE(asUser.waitForStarted(5000));
  const qint64 pid = asUser.processId();
  // Wait (bounded) until setpriv has exec'd the set-user-ID program.
  QList<QByteArray> uids;
  const QByteArray user = QByteArray::number(kUser);
  for (int i = 0; i < 250; ++i) {
    uids = uidsOf(pid);
    if (uids.value(0) == user && uids.value(1) == "0") break;
    ::usleep(20000);
  }
  ASSERT_EQ(uids.value(0), user) << "real uid stays the user's";
  ASSERT_EQ(uids.value(1), "0") << "effective uid is root";
  EXPECT_TRUE(isProcessRunning(static_cast<qint32>(pid)));

  EXPECT_EQ(terminateAsUser(static_cast<pid_t>(pid)), 0);
  ASSERT_TRUE(asUser.waitForFinished(5000));
  EXPECT_EQ(asUser.exitStatus(), QProcess::CrashExit);
  EXPECT_FALSE(isProcessRunning(static_cast<qint32>(pid)));
}

TEST(EngineSignals, TheUserCannotSignalOtherRootProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  QProcess rootProcess;
  rootProcess.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(rootProcess.waitForStarted(5000));
  const auto pid = static_cast<pid_t>(rootProcess.processId());
  EXPECT_EQ(terminateAsUser(pid), EPERM);
  EXPECT_TRUE(isProcessRunning(static_cast<qint32>(pid))) << "EPERM still means running";
  rootProcess.kill();
  rootProcess.waitForFinished(5000);
}

TEST(EngineSignals, NonPositiveIdsAreRefused) {
  EXPECT_EQ(terminateEngine(0), EINVAL);
  EXPECT_EQ(terminateEngine(-1), EINVAL);
  EXPECT_FALSE(isProcessRunning(0));
  EXPECT_FALSE(isProcessRunning(-5));
}

// An ended child is reaped, so the liveness test sees it gone; a child that
// still runs does not hold up the reaper's end (the app quits, the engine
// goes on).
TEST(ChildReaper, ReapsEndedChildrenAndEndsWithoutWaitingForRunningOnes) {
  const auto launch = [](const char* program, QStringList arguments) {
    return launchEngine(EngineLaunch{.program = QString::fromLatin1(program),
                                     .arguments = std::move(arguments),
                                     .secretName = "QV_TEST_SECRET",
                                     .secretValue = "unused",
                                     .outputFd = -1});
  };
  const LaunchOutcome ended = launch("/bin/true", {});
  const LaunchOutcome running = launch("/bin/sleep", {QStringLiteral("60")});
  ASSERT_TRUE(ended.pid && running.pid);
  const auto start = std::chrono::steady_clock::now();
  {
    ChildReaper reaper;
    reaper.watch(*ended.pid);
    reaper.watch(*running.pid);
    for (int i = 0; i < 500 && isProcessRunning(*ended.pid); ++i) ::usleep(20000);
    EXPECT_FALSE(isProcessRunning(*ended.pid)) << "reaped once it ended";
    EXPECT_TRUE(isProcessRunning(*running.pid));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "did not wait for the sleeper";
  ::kill(*running.pid, SIGKILL);
  EXPECT_EQ(::waitpid(*running.pid, nullptr, 0), *running.pid) << "left unreaped for whoever adopts it";
}

}  // namespace
}  // namespace quillvane::app::platform
