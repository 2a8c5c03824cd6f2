// Proves that the user who starts the set-user-ID root engine can stop it
// with a plain signal, which is why no password-free kill is granted; and
// that the engine is known by its id with its start time and name, so a
// later process given its id is neither taken for it nor signalled.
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
#include "platform/ProcessIdentity.hpp"
#include "../support/ProcessExists.hpp"

namespace quillvane::app::platform {
namespace {

constexpr uid_t kUser = 65534;  // nobody: an unprivileged user
constexpr gid_t kGroup = 65534;

// The process `pid` as the app knows it once launched from `program`.
KnownProcess known(qint64 pid, const QString& program) {
  const std::optional<ProcessIdentity> identity = identifyProcess(static_cast<qint32>(pid));
  return KnownProcess{
      .pid = static_cast<qint32>(pid), .startTime = identity ? identity->startTime : 0, .program = program};
}

// Sends SIGTERM to `engine` from a child process running as kUser; returns
// the errno of the attempt (0 on success).
int terminateAsUser(const KnownProcess& engine) {
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and _exit.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kGroup, kGroup, kGroup) != 0 ||
        ::setresuid(kUser, kUser, kUser) != 0) {
      ::_exit(250);
    }
    ::_exit(terminateEngine(engine));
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
  EXPECT_TRUE(test::processExists(static_cast<qint32>(pid)));
  const KnownProcess asLaunched = known(pid, engine);
  EXPECT_TRUE(stillRuns(asLaunched));

  EXPECT_EQ(terminateAsUser(asLaunched), 0);
  ASSERT_TRUE(asUser.waitForFinished(5000));
  EXPECT_EQ(asUser.exitStatus(), QProcess::CrashExit);
  EXPECT_FALSE(test::processExists(static_cast<qint32>(pid)));
}

TEST(EngineSignals, TheUserCannotSignalOtherRootProcesses) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to another user";
  QProcess rootProcess;
  rootProcess.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(rootProcess.waitForStarted(5000));
  const auto pid = static_cast<pid_t>(rootProcess.processId());
  EXPECT_EQ(terminateAsUser(known(pid, QStringLiteral("/bin/sleep"))), EPERM);
  EXPECT_TRUE(test::processExists(static_cast<qint32>(pid))) << "EPERM still means running";
  rootProcess.kill();
  rootProcess.waitForFinished(5000);
}

TEST(EngineSignals, NonPositiveIdsAreRefused) {
  EXPECT_EQ(terminateEngine(KnownProcess{.pid = 0, .startTime = 1, .program = QStringLiteral("x")}), EINVAL);
  EXPECT_EQ(terminateEngine(KnownProcess{.pid = -1, .startTime = 1, .program = QStringLiteral("x")}), EINVAL);
  EXPECT_FALSE(test::processExists(0));
  EXPECT_FALSE(test::processExists(-5));
}

// What runs under the engine's id now is taken for the engine only with the
// engine's start time and name; anything else is another process, which
// counts as the engine gone and gets no signal.
TEST(EngineSignals, AnotherProcessUnderTheIdIsNeitherTakenForTheEngineNorSignalled) {
  QProcess process;
  process.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
  ASSERT_TRUE(process.waitForStarted(5000));
  const KnownProcess itself = known(process.processId(), QStringLiteral("/bin/sleep"));
  ASSERT_NE(itself.startTime, 0u);
  struct Case {
    const char* name;
    KnownProcess engine;
  };
  const Case others[] = {
      {"a later start", {.pid = itself.pid, .startTime = itself.startTime + 1, .program = itself.program}},
      {"another program",
       {.pid = itself.pid, .startTime = itself.startTime, .program = QStringLiteral("/x/quillvane-macos")}},
      {"never seen running", {.pid = itself.pid, .startTime = 0, .program = itself.program}},
  };
  for (const Case& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(stillRuns(c.engine));
    EXPECT_EQ(terminateEngine(c.engine), ESRCH);
  }
  EXPECT_EQ(process.state(), QProcess::Running) << "not signalled";
  EXPECT_TRUE(stillRuns(itself));
  EXPECT_EQ(terminateEngine(itself), 0);
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitStatus(), QProcess::CrashExit) << "ended by the signal";
  EXPECT_FALSE(stillRuns(itself));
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
    for (int i = 0; i < 500 && test::processExists(*ended.pid); ++i) ::usleep(20000);
    EXPECT_FALSE(test::processExists(*ended.pid)) << "reaped once it ended";
    EXPECT_TRUE(test::processExists(*running.pid));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "did not wait for the sleeper";
  ::kill(*running.pid, SIGKILL);
  EXPECT_EQ(::waitpid(*running.pid, nullptr, 0), *running.pid) << "left unreaped for whoever adopts it";
}

}  // namespace
}  // namespace quillvane::app::platform
