// The real privilege set-up, through the real script tool as root, inside a
// private mount namespace: /etc/sudoers.d and /run are empty tmpfs mounts of
// this process alone, so the host's sudoers files are never touched. Files a
// throwaway uid "planted" stand for another local user's.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../support/RootOnlyBuildTree.hpp"
#include "../support/TestSettings.hpp"
#include "model/engine/EngineLocator.hpp"
#include "platform/PrivilegeSetup.hpp"
#include "platform/RootOnlyPath.hpp"
#include "platform/ScriptRunner.hpp"
#include "quillvane/testing/posix_acl.hpp"
#include "quillvane/testing/private_host.hpp"

namespace quillvane::app::platform {
namespace {

// Why the private mounts could not be made, found before any thread existed.
std::optional<std::string> g_noPrivateMounts;

const QString kSudoers = QStringLiteral("/etc/sudoers.d/quillvane");

QByteArray path8(const QString& path) { return QFile::encodeName(path); }

struct stat statOf(const QString& path) {
  struct stat info {};
  if (::stat(path8(path).constData(), &info) != 0) info.st_mode = 0;
  return info;
}

uid_t unusedUid() {
  uid_t uid = 42300;
  while (::getpwuid(uid) != nullptr) ++uid;
  return uid;
}

// An executable file owned by `owner`, its directories made as needed.
void makeProgram(const QString& path, uid_t owner) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("#!/bin/sh\nexit 0\n");
  file.close();
  ASSERT_EQ(::chown(path8(path).constData(), owner, owner), 0);
  ASSERT_EQ(::chmod(path8(path).constData(), 0755), 0);
}

// The real script tool behind a hook: `onPrompt` runs when the approval
// prompt would be open (while the administrator reads it), then the script
// runs as root. Records each script it was given.
class PromptRunner final : public ScriptRunner {
 public:
  explicit PromptRunner(std::function<void()> onPrompt = {}) : m_onPrompt(std::move(onPrompt)) {}

  ScriptResult run(const QString& script) override {
    m_scripts << script;
    if (m_onPrompt) m_onPrompt();
    return m_real.run(script);
  }
  const QStringList& scripts() const { return m_scripts; }

 private:
  std::function<void()> m_onPrompt;
  OsascriptRunner m_real;
  QStringList m_scripts;
};

// A directory owned by `owner` with mode 0755, its parents made as needed.
void makeDir(const QString& path, uid_t owner) {
  ASSERT_TRUE(QDir().mkpath(path));
  ASSERT_EQ(::chown(path8(path).constData(), owner, owner), 0);
  ASSERT_EQ(::chmod(path8(path).constData(), 0755), 0);
}

// A symbolic link at `link` to `target`, owned by `owner`.
void makeLink(const QString& target, const QString& link, uid_t owner) {
  ASSERT_EQ(::symlink(path8(target).constData(), path8(link).constData()), 0) << link.toStdString();
  ASSERT_EQ(::lchown(path8(link).constData(), owner, owner), 0);
}

// Renames each pair in order in a child process with the rights of `uid`
// and the supplementary groups `groups`, the way that user could; whether
// every rename succeeded. Only async-signal-safe calls after the fork: the
// test process has threads.
bool renameAsUser(uid_t uid, const std::vector<gid_t>& groups,
                  const std::vector<std::pair<std::string, std::string>>& renames) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setresgid(uid, uid, uid) != 0 ||
        ::setresuid(uid, uid, uid) != 0) {
      ::_exit(3);
    }
    for (const auto& [from, to] : renames) {
      if (::rename(from.c_str(), to.c_str()) != 0) ::_exit(4);
    }
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a child process with the rights of `uid` and `gid` (no
// supplementary groups) could open `path` for appending and append `line`
// to it. Only async-signal-safe calls after the fork: the test process has
// threads.
bool appendAsUser(uid_t uid, gid_t gid, const std::string& path, const std::string& line) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      ::_exit(3);
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) ::_exit(4);
    ::_exit(::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 5);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct UserRun {
  int exitCode = -1;  // -1: did not run to its end
  std::string output;
};

// Runs `args` (an absolute program path first) in a child with the rights
// of `uid` and `gid` and a bare environment; its exit code and its standard
// output and error together. Only async-signal-safe calls after the fork.
UserRun runAsUser(uid_t uid, gid_t gid, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  char path[] = "PATH=/usr/bin:/bin";
  char* envp[] = {path, nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return {};
  }
  if (pid == 0) {
    if (::dup2(fds[1], 1) < 0 || ::dup2(fds[1], 2) < 0 || ::setgroups(0, nullptr) != 0 ||
        ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp);
    ::_exit(127);
  }
  ::close(fds[1]);
  UserRun run;
  // A minute without output is far beyond anything the program does: it
  // is then ended.
  char buf[512];
  for (pollfd ready{fds[0], POLLIN, 0}; ::poll(&ready, 1, 60000) == 1;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    run.output.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  ::kill(pid, SIGKILL);  // gone by now, unless it hung
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

// Every set-user-ID file below `dir`.
QStringList setUidFilesBelow(const QString& dir) {
  QStringList found;
  QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat info {};
    if (::lstat(path8(path).constData(), &info) == 0 && (info.st_mode & S_ISUID) != 0) found << path;
  }
  return found;
}

// The app's warnings while it lives (what the app writes to standard error).
class WarningCapture {
 public:
  WarningCapture() : m_previous(qInstallMessageHandler(&record)) { s_texts = &m_texts; }
  ~WarningCapture() {
    qInstallMessageHandler(m_previous);
    s_texts = nullptr;
  }
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;

  // Whether a warning names `path`.
  bool named(const QString& path) const {
    return std::any_of(m_texts.begin(), m_texts.end(), [&](const QString& text) { return text.contains(path); });
  }
  QString all() const { return m_texts.join(u'\n'); }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) {
    if (s_texts != nullptr) s_texts->append(text);
    std::fprintf(stderr, "%s\n", qPrintable(text));
  }

  static inline QStringList* s_texts = nullptr;
  QtMessageHandler m_previous;
  QStringList m_texts;
};

struct Visudo {
  int exitCode = -1;
  std::string output;
};

Visudo visudoCheck(const QStringList& args) {
  QProcess visudo;
  visudo.setProcessChannelMode(QProcess::MergedChannels);
  visudo.start(QStringLiteral("/usr/sbin/visudo"), args);
  if (!visudo.waitForFinished(20000)) return {};
  return {visudo.exitCode(), visudo.readAll().toStdString()};
}

// Another local user trying, all the while, to open the set-up's files for
// writing: a forked child under a throwaway uid that spins on open(O_WRONLY)
// until it is stopped (or a minute has passed) and reports each path it got.
class WriteRacer {
 public:
  static constexpr std::size_t kMaxPaths = 8;

  WriteRacer(uid_t uid, std::vector<std::string> paths) : m_paths(std::move(paths)) {
    int fds[2];
    if (m_paths.size() > kMaxPaths) return;
    if (::pipe(fds) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(fds[0]);
      race(uid, fds[1]);
    }
    ::close(fds[1]);
    m_report = fds[0];
  }
  ~WriteRacer() { stop(); }

  // Stops the racer; the paths it opened for writing.
  std::set<std::string> stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
      m_pid = -1;
      char index = 0;
      while (::read(m_report, &index, 1) == 1) m_opened.insert(m_paths.at(static_cast<std::size_t>(index)));
      ::close(m_report);
    }
    return m_opened;
  }

 private:
  // Only async-signal-safe calls, no allocation: the test process has threads.
  [[noreturn]] void race(uid_t uid, int report) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(3);
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    bool told[kMaxPaths] = {};
    for (;;) {
      for (std::size_t i = 0; i < m_paths.size(); ++i) {
        const int fd = ::open(m_paths[i].c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        ::close(fd);
        if (!told[i]) {
          const char index = static_cast<char>(i);
          (void)!::write(report, &index, 1);
          told[i] = true;
        }
      }
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec > 60) ::_exit(0);
    }
  }

  std::vector<std::string> m_paths;
  pid_t m_pid = -1;
  int m_report = -1;
  std::set<std::string> m_opened;
};

class PrivilegeSetupE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const QString p = test::buildTreeProblem(); !p.isEmpty()) {
      GTEST_SKIP() << "the privilege set-up refuses this build tree: " << p.toStdString();
    }
    if (g_noPrivateMounts) GTEST_SKIP() << "cannot make private mounts here: " << *g_noPrivateMounts;
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the set-up changes file ownership";
    if (!QFile::exists(QStringLiteral("/usr/sbin/visudo"))) GTEST_SKIP() << "needs visudo";
    test::clearSettings();
    for (const QString& name : QDir(QStringLiteral("/etc/sudoers.d")).entryList(QDir::Files | QDir::Hidden)) {
      QFile::remove(QStringLiteral("/etc/sudoers.d/") + name);
    }
    // No default ACL unless a test gives the folder one.
    ::removexattr("/etc/sudoers.d", quillvane::testing::kDefaultAcl);
    QDir(QStringLiteral("/run/qv")).removeRecursively();
  }

  PrivilegeSetup realSetup(const PrivilegeSetupPaths& paths = PrivilegeSetupPaths::standard()) const {
    return PrivilegeSetup(std::make_shared<OsascriptRunner>(), paths);
  }
};

// Under umask 000, with an engine path that the shell must take literally.
TEST_F(PrivilegeSetupE2e, SetUpRecordsTheUserAndPutsInPlaceOnlyASudoersFileThatVisudoPasses) {
  const QString engine = QStringLiteral("/run/qv/o'neil's \"apps\" $(touch pwned) `x`/quillvane-macos");
  ASSERT_NO_FATAL_FAILURE(makeProgram(engine, 0));
  const PrivilegeSetup setup = realSetup();
  EXPECT_FALSE(setup.isInstalled(engine));
  const mode_t old = ::umask(0);
  const bool installed = setup.install(engine);
  ::umask(old);
  ASSERT_TRUE(installed);
  EXPECT_TRUE(setup.isInstalled(engine));

  struct stat info = statOf(engine);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 04755u);
  EXPECT_FALSE(QFile::exists(QFileInfo(engine).path() + QStringLiteral("/pwned")));
  EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));

  info = statOf(kSudoers);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0440u);
  const Visudo check = visudoCheck({QStringLiteral("-c"), QStringLiteral("-f"), kSudoers});
  EXPECT_EQ(check.exitCode, 0) << check.output;
  EXPECT_EQ(QDir(QStringLiteral("/etc/sudoers.d")).entryList(QDir::Files | QDir::Hidden),
            QStringList({QStringLiteral("quillvane"), QStringLiteral("quillvane.user")}))
      << "nothing half-done left beside them";

  const QString userFile = QStringLiteral("/etc/sudoers.d/quillvane.user");
  info = statOf(userFile);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  QFile recorded(userFile);
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  EXPECT_EQ(recorded.readAll(), QByteArray::number(::getuid()) + '\n');
}

TEST_F(PrivilegeSetupE2e, AFailingStepStopsTheSetUpAndReportsFailure) {
  EXPECT_FALSE(realSetup().install(QStringLiteral("/run/qv/missing-engine")));
  EXPECT_EQ(QDir(QStringLiteral("/etc/sudoers.d")).entryList(QDir::Files | QDir::Hidden), QStringList())
      << "later steps did not run";
  EXPECT_FALSE(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid());
}

// A tool path with ':' or a blank would break the sudoers file (and with it
// every later sudo call): the set-up refuses it and writes nothing.
TEST_F(PrivilegeSetupE2e, ToolPathThatSudoersCannotTakeAsItIsIsRefused) {
  const QString engine = QStringLiteral("/run/qv/bin/quillvane-macos");
  ASSERT_NO_FATAL_FAILURE(makeProgram(engine, 0));
  for (const QString& tool : {QStringLiteral("/run/qv/tools/ro:ute"), QStringLiteral("/run/qv/tools/ro ute")}) {
    SCOPED_TRACE(tool.toStdString());
    ASSERT_NO_FATAL_FAILURE(makeProgram(tool, 0));
    PrivilegeSetupPaths paths = PrivilegeSetupPaths::standard();
    paths.routeTool = tool;
    EXPECT_FALSE(realSetup(paths).install(engine));
    EXPECT_FALSE(QFile::exists(kSudoers));
    const Visudo whole = visudoCheck({QStringLiteral("-c")});
    EXPECT_EQ(whole.exitCode, 0) << whole.output;
    EXPECT_EQ(statOf(engine).st_mode & 07777, 0755u) << "the engine was not made set-user-ID";
  }
}

// The user (or anyone) could rewrite the route tool that the sudoers file
// would let the user run as root: refused, nothing set up.
TEST_F(PrivilegeSetupE2e, ToolOrEngineThatAnotherUserCouldRewriteIsRefused) {
  const uid_t other = unusedUid();
  struct Case {
    const char* what;
    QString engine;
    uid_t engineOwner;
    QString tool;
    uid_t toolOwner;
    mode_t toolDirMode;
  };
  const Case cases[] = {
      {"tool owned by the user", "/run/qv/bin/quillvane-macos", 0, "/run/qv/tools/route", other, 0755},
      {"tool in a directory others may write", "/run/qv/bin/quillvane-macos", 0, "/run/qv/tools/route", 0, 01777},
      {"engine owned by the user", "/run/qv/bin/quillvane-macos", other, "/run/qv/tools/route", 0, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(QStringLiteral("/run/qv")).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(makeProgram(c.engine, c.engineOwner));
    ASSERT_NO_FATAL_FAILURE(makeProgram(c.tool, c.toolOwner));
    ASSERT_EQ(::chmod(path8(QFileInfo(c.tool).path()).constData(), c.toolDirMode), 0);
    PrivilegeSetupPaths paths = PrivilegeSetupPaths::standard();
    paths.routeTool = c.tool;
    EXPECT_FALSE(realSetup(paths).install(c.engine));
    EXPECT_FALSE(QFile::exists(kSudoers));
    EXPECT_EQ(statOf(c.engine).st_mode & 07777, 0755u);
    EXPECT_EQ(statOf(c.engine).st_uid, c.engineOwner);
  }
}

// Started from a directory under the shared /tmp, the app must neither pick up
// nor make set-user-ID an engine that another user planted there.
TEST_F(PrivilegeSetupE2e, PlantedEngineUnderTheStickySharedTmpIsNeitherFoundNorSetUp) {
  const uid_t other = unusedUid();
  QTemporaryDir shared(QStringLiteral("/tmp/qv-shared-XXXXXX"));
  ASSERT_TRUE(shared.isValid());
  ASSERT_EQ(::chmod(path8(shared.path()).constData(), 01777), 0);
  const QString work = shared.filePath(QStringLiteral("work"));
  const QString planted = shared.filePath(QStringLiteral("dist/macos/quillvane-macos"));
  const QString plantedHere = work + QStringLiteral("/dist/macos/quillvane-macos");
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_NO_FATAL_FAILURE(makeProgram(planted, other));
  ASSERT_NO_FATAL_FAILURE(makeProgram(plantedHere, 0));  // even root's own, under /tmp

  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(work));
  const QString found = findEngineBinary();
  ASSERT_TRUE(QDir::setCurrent(before));
  EXPECT_NE(QFileInfo(found).canonicalFilePath(), QFileInfo(planted).canonicalFilePath());
  EXPECT_NE(QFileInfo(found).canonicalFilePath(), QFileInfo(plantedHere).canonicalFilePath());

  for (const QString& candidate : {work + QStringLiteral("/../dist/macos/quillvane-macos"), plantedHere}) {
    EXPECT_FALSE(realSetup().install(candidate)) << candidate.toStdString();
  }
  EXPECT_EQ(statOf(planted).st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(planted).st_uid, other);
  EXPECT_EQ(statOf(plantedHere).st_mode & 07777, 0755u);
  EXPECT_FALSE(QFile::exists(kSudoers));
}

// A path in the user's settings may name any program; only the engine itself
// may be made set-user-ID, whatever the path holds.
TEST_F(PrivilegeSetupE2e, ConfiguredPathToAProgramThatIsNotTheEngineIsRefusedAndLeftAsItWas) {
  const QString other = QStringLiteral("/run/qv/bin/env");
  ASSERT_NO_FATAL_FAILURE(makeProgram(other, 0));
  const QString named = QStringLiteral("/run/qv/named/quillvane-macos");
  ASSERT_TRUE(QDir().mkpath(QFileInfo(named).path()));
  struct Case {
    const char* what;
    QString configured;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"a root-owned program of another name", other, [] {}},
      {"a link named like the engine", named,
       [&] { ASSERT_EQ(::symlink(path8(other).constData(), path8(named).constData()), 0); }},
      {"a second name of another program", named,
       [&] { ASSERT_EQ(::link(path8(other).constData(), path8(named).constData()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(named);
    ASSERT_EQ(::chmod(path8(other).constData(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(c.arrange());
    test::storeSetting(QStringLiteral("quillvaneBinaryPath"), c.configured);
    EXPECT_FALSE(realSetup().install(c.configured));
    EXPECT_EQ(statOf(other).st_mode & 07777, 0755u) << "its mode was never touched";
    EXPECT_FALSE(QFile::exists(kSudoers));
    EXPECT_FALSE(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid());
  }
}

// An administrator's link in a root-only directory leads through a link the
// user may change: swapped while the approval prompt is open, it must not
// turn the user's own program (a copy of the shell) into a root one.
TEST_F(PrivilegeSetupE2e, LinkTheUserSwapsWhileThePromptIsOpenNeverMakesTheUsersProgramRoot) {
  const uid_t user = unusedUid();
  // admin/engine -> user/engine -> real, the real engine's directory.
  const QString real = QStringLiteral("/run/qv/real/quillvane-macos");
  const QString mine = QStringLiteral("/run/qv/user/mine/quillvane-macos");
  ASSERT_NO_FATAL_FAILURE(makeProgram(real, 0));
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/run/qv/admin"), 0));
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/run/qv/user/mine"), user));
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/run/qv/user"), user));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), mine));
  ASSERT_EQ(::chown(path8(mine).constData(), user, user), 0);
  ASSERT_EQ(::chmod(path8(mine).constData(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("/run/qv/real"), QStringLiteral("/run/qv/user/engine"), user));
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("/run/qv/user/engine"), QStringLiteral("/run/qv/admin/engine"), 0));
  const QString configured = QStringLiteral("/run/qv/admin/engine/quillvane-macos");
  test::storeSetting(QStringLiteral("quillvaneBinaryPath"), configured);

  auto runner = std::make_shared<PromptRunner>([&] {
    ASSERT_TRUE(QFile::remove(QStringLiteral("/run/qv/user/engine")));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("/run/qv/user/mine"), QStringLiteral("/run/qv/user/engine"), user));
  });
  EXPECT_FALSE(PrivilegeSetup(runner, PrivilegeSetupPaths::standard()).install(configured));
  const struct stat after = statOf(mine);
  EXPECT_EQ(after.st_uid, user);
  EXPECT_EQ(after.st_mode & 07777, 0755u);
  EXPECT_EQ(statOf(real).st_mode & 07777, 0755u);
  EXPECT_FALSE(QFile::exists(kSudoers));
  EXPECT_FALSE(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid());
}

// Links that only root could change are fine, the engine's own name on a
// link included: root is handed the engine's real file, and no link.
TEST_F(PrivilegeSetupE2e, PathThroughLinksOnlyRootCouldChangeSetsUpTheRealFileByItsResolvedPath) {
  const QString real = QStringLiteral("/run/qv/real/quillvane-macos");
  struct Case {
    const char* what;
    QString configured;
  };
  const Case cases[] = {
      {"links to the engine's directory", QStringLiteral("/run/qv/admin/engine/quillvane-macos")},
      {"relative links named like the engine", QStringLiteral("/run/qv/admin/quillvane-macos")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::clearSettings();
    QDir(QStringLiteral("/run/qv")).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(makeProgram(real, 0));
    ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/run/qv/admin"), 0));
    ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/run/qv/links"), 0));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("/run/qv/real"), QStringLiteral("/run/qv/links/engine"), 0));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("/run/qv/links/engine"), QStringLiteral("/run/qv/admin/engine"), 0));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../real/quillvane-macos"),
                                     QStringLiteral("/run/qv/links/quillvane-macos"), 0));
    ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../links/quillvane-macos"),
                                     QStringLiteral("/run/qv/admin/quillvane-macos"), 0));

    auto runner = std::make_shared<PromptRunner>();
    const PrivilegeSetup setup(runner, PrivilegeSetupPaths::standard());
    ASSERT_TRUE(setup.install(c.configured));
    const struct stat info = statOf(real);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 04755u);
    ASSERT_EQ(runner->scripts().size(), 1);
    const QString script = runner->scripts().first();
    EXPECT_TRUE(script.contains(QLatin1Char('\'') + real + QLatin1Char('\''))) << script.toStdString();
    for (const char* link : {"/run/qv/admin", "/run/qv/links"}) {
      EXPECT_FALSE(script.contains(QLatin1String(link))) << script.toStdString();
    }
    EXPECT_TRUE(setup.isInstalled(c.configured));
    EXPECT_EQ(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).toString(), c.configured);
  }
}

// A member of group root, who may write a root:root 0775 directory above the
// engine, renames the engine's root-owned directory while the approval
// prompt is open and puts one of their own, with a copy of the shell named
// like the engine, in its place. The directory passes the walk as the
// administrators' own, so the prompt opens; root then works on the file the
// app checked and on nothing else: the set-up fails and the copy never
// becomes root's. Left alone, the genuine engine is set up.
TEST_F(PrivilegeSetupE2e, UserWhoMayWriteAboveTheEngineCannotSwapItForTheirOwnWhileThePromptIsOpen) {
  const uid_t user = unusedUid();
  const QString apps = QStringLiteral("/run/qv/apps");
  const QString configured = apps + QStringLiteral("/engine/quillvane-macos");
  const QString moved = apps + QStringLiteral("/old/quillvane-macos");
  const QString mine = apps + QStringLiteral("/mine");
  struct Case {
    const char* what;
    std::function<void()> arrange;  // makes `apps` writable for the user
    std::vector<gid_t> groups;      // the user's supplementary groups
  };
  const Case cases[] = {
      {"a root:root 0775 directory, the user in group root",
       [&] { ASSERT_EQ(::chmod(path8(apps).constData(), 0775), 0); }, {0}},
  };
  for (const Case& c : cases) {
    for (const bool swap : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (swap ? ", swapped" : ", left alone"));
      test::clearSettings();
      QDir(QStringLiteral("/run/qv")).removeRecursively();
      ASSERT_NO_FATAL_FAILURE(makeProgram(configured, 0));
      ASSERT_NO_FATAL_FAILURE(makeDir(apps + QStringLiteral("/engine"), 0));
      ASSERT_NO_FATAL_FAILURE(makeDir(apps, 0));
      ASSERT_NO_FATAL_FAILURE(c.arrange());
      // The user's own directory beside it, holding their copy of the shell.
      ASSERT_NO_FATAL_FAILURE(makeDir(mine, user));
      ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), mine + QStringLiteral("/quillvane-macos")));
      ASSERT_EQ(::chown(path8(mine + QStringLiteral("/quillvane-macos")).constData(), user, user), 0);
      ASSERT_EQ(::chmod(path8(mine + QStringLiteral("/quillvane-macos")).constData(), 0755), 0);

      bool swapped = false;
      auto runner = std::make_shared<PromptRunner>([&] {
        if (!swap) return;
        const std::string dir = path8(apps).toStdString();
        swapped = renameAsUser(user, c.groups, {{dir + "/engine", dir + "/old"}, {dir + "/mine", dir + "/engine"}});
        ASSERT_TRUE(swapped) << "the user may rename entries of " << apps.toStdString();
      });
      WarningCapture warnings;
      const bool installed = PrivilegeSetup(runner, PrivilegeSetupPaths::standard()).install(configured);
      EXPECT_EQ(runner->scripts().size(), 1) << "the approval prompt opened";
      const QString genuine = swapped ? moved : configured;
      const QString copy = swapped ? configured : mine + QStringLiteral("/quillvane-macos");
      EXPECT_EQ(statOf(copy).st_uid, user);
      EXPECT_EQ(statOf(copy).st_mode & 07777, 0755u);
      EXPECT_EQ(setUidFilesBelow(QStringLiteral("/run/qv")).join(u' ').toStdString(),
                (installed ? configured : QString()).toStdString());
      if (swap) {
        EXPECT_FALSE(installed);
        EXPECT_EQ(statOf(genuine).st_uid, 0u);
        EXPECT_EQ(statOf(genuine).st_mode & 07777, 0755u) << "the engine's own file unchanged";
        EXPECT_FALSE(QFile::exists(kSudoers));
        EXPECT_FALSE(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid());
        EXPECT_TRUE(warnings.named(configured)) << warnings.all().toStdString();
      } else {
        EXPECT_TRUE(installed) << warnings.all().toStdString();
        EXPECT_EQ(statOf(configured).st_uid, 0u);
        EXPECT_EQ(statOf(configured).st_mode & 07777, 04755u);
        EXPECT_TRUE(QFile::exists(kSudoers));
      }
      QFile::remove(kSudoers);
    }
  }
}

// An ordinary user whom an ACL entry of their own lets write a root:root
// directory (its mode then shows 775, the mask as group write of group
// root) is no administrator: the set-up refuses before any prompt opens
// whether the engine lies there, which the user has already swapped for
// another root-owned program, or perl or visudo, which root's step runs and
// the user would swap for their own program while the prompt is open.
TEST_F(PrivilegeSetupE2e, DirectoryANamedAclEntryLetsAUserWriteIsRefusedBeforeAnyPrompt) {
  const uid_t user = unusedUid();
  const QString apps = QStringLiteral("/run/qv/apps");
  const QString tools = QStringLiteral("/run/qv/tools");
  const QString ran = QStringLiteral("/run/qv/ran-as-root");
  const auto asUser = [&](const QString& from, const QString& to) {
    ASSERT_TRUE(renameAsUser(user, {}, {{path8(from).toStdString(), path8(to).toStdString()}}))
        << "the user may rename entries of " << QFileInfo(to).path().toStdString();
  };
  struct Case {
    const char* what;
    QString dir;  // the directory the ACL lets the user write
    QString engine;
    QString PrivilegeSetupPaths::*tool;  // the tool of root's step that lies in `dir`, or none
    QString copyOf;                      // the root-owned program put into `dir`
  };
  const Case cases[] = {
      {"the engine's, another root-owned program renamed into its place", apps,
       apps + QStringLiteral("/quillvane-macos"), nullptr, QStringLiteral("/bin/sh")},
      {"perl's", tools, QStringLiteral("/run/qv/bin/quillvane-macos"), &PrivilegeSetupPaths::perl,
       QStringLiteral("/usr/bin/perl")},
      {"visudo's", tools, QStringLiteral("/run/qv/bin/quillvane-macos"), &PrivilegeSetupPaths::visudo,
       QStringLiteral("/usr/sbin/visudo")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::clearSettings();
    QDir(QStringLiteral("/run/qv")).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(makeProgram(c.engine, 0));
    ASSERT_NO_FATAL_FAILURE(makeDir(c.dir, 0));
    const QString program = c.dir + QLatin1Char('/') + QFileInfo(c.copyOf).fileName();
    ASSERT_TRUE(QFile::copy(c.copyOf, program));
    ASSERT_EQ(::chmod(path8(program).constData(), 0755), 0);
    const auto acl = quillvane::testing::acl_letting_user_write(user);
    ASSERT_EQ(quillvane::testing::set_access_acl(path8(c.dir).toStdString(), acl), 0);
    ASSERT_EQ(statOf(c.dir).st_mode & 07777, 0775u) << "the mask shows as group write";
    // The user's own program, which would run as root in a tool's place.
    const QString mine = c.dir + QStringLiteral("/mine");
    QFile script(mine);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/sh\nid -u > %1\n").arg(ran).toUtf8());
    script.close();
    ASSERT_EQ(::chown(path8(mine).constData(), user, user), 0);
    ASSERT_EQ(::chmod(path8(mine).constData(), 0755), 0);
    PrivilegeSetupPaths paths = PrivilegeSetupPaths::standard();
    if (c.tool == nullptr) {
      ASSERT_NO_FATAL_FAILURE(asUser(c.engine, c.dir + QStringLiteral("/old")));
      ASSERT_NO_FATAL_FAILURE(asUser(program, c.engine));
    } else {
      paths.*c.tool = program;
    }
    auto runner = std::make_shared<PromptRunner>([&] {
      if (c.tool == nullptr) return;
      ASSERT_NO_FATAL_FAILURE(asUser(program, program + QStringLiteral(".old")));
      ASSERT_NO_FATAL_FAILURE(asUser(mine, program));
    });
    WarningCapture warnings;
    EXPECT_FALSE(PrivilegeSetup(runner, paths).install(c.engine));
    EXPECT_TRUE(runner->scripts().isEmpty()) << "the approval prompt opened";
    EXPECT_EQ(setUidFilesBelow(QStringLiteral("/run/qv")).join(u' ').toStdString(), "");
    EXPECT_EQ(statOf(c.engine).st_mode & 07777, 0755u);
    EXPECT_FALSE(QFile::exists(ran)) << "the user's program ran as root";
    EXPECT_FALSE(QFile::exists(kSudoers));
    EXPECT_FALSE(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid());
    EXPECT_TRUE(warnings.named(c.dir + QStringLiteral(" is writable by others through its access list")))
        << warnings.all().toStdString();
  }
}

// Whatever stands at the engine's path when root's step runs must still be
// the file the app checked: the same file (device and inode), reached with
// no link, root's alone and with one name. Anything else, root changes
// nothing, the set-up fails and the app names the path.
TEST_F(PrivilegeSetupE2e, FileChangedBetweenTheCheckAndRootsStepIsRefusedAndLeftAsItIs) {
  const uid_t user = unusedUid();
  const QString engine = QStringLiteral("/run/qv/bin/quillvane-macos");
  const QString old = QStringLiteral("/run/qv/bin/old-engine");
  const QString other = QStringLiteral("/run/qv/other/quillvane-macos");
  const auto rootCopyOfShell = [](const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sh"), path));
    ASSERT_EQ(::chmod(path8(path).constData(), 0755), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> change;
    QString watched;  // a file the change left, which must stay as it was
    uid_t owner;
    mode_t mode;
  };
  const Case cases[] = {
      {"another root-owned file put in its place",
       [&] {
         ASSERT_EQ(::rename(path8(engine).constData(), path8(old).constData()), 0);
         ASSERT_NO_FATAL_FAILURE(rootCopyOfShell(engine));
       },
       engine, 0, 0755},
      {"a link to another root-owned file put in its place",
       [&] {
         ASSERT_EQ(::rename(path8(engine).constData(), path8(old).constData()), 0);
         ASSERT_NO_FATAL_FAILURE(rootCopyOfShell(other));
         ASSERT_EQ(::symlink(path8(other).constData(), path8(engine).constData()), 0);
       },
       other, 0, 0755},
      {"a second name given to it",
       [&] { ASSERT_EQ(::link(path8(engine).constData(), path8(old).constData()), 0); }, engine, 0, 0755},
      {"made writable by its group", [&] { ASSERT_EQ(::chmod(path8(engine).constData(), 0775), 0); }, engine, 0, 0775},
      {"given to another user", [&] { ASSERT_EQ(::chown(path8(engine).constData(), user, 0), 0); }, engine, user, 0755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::clearSettings();
    QDir(QStringLiteral("/run/qv")).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(makeProgram(engine, 0));
    auto runner = std::make_shared<PromptRunner>([&] { ASSERT_NO_FATAL_FAILURE(c.change()); });
    WarningCapture warnings;
    EXPECT_FALSE(PrivilegeSetup(runner, PrivilegeSetupPaths::standard()).install(engine));
    EXPECT_EQ(runner->scripts().size(), 1);
    EXPECT_EQ(statOf(c.watched).st_uid, c.owner);
    EXPECT_EQ(statOf(c.watched).st_mode & 07777, c.mode);
    EXPECT_EQ(setUidFilesBelow(QStringLiteral("/run/qv")).join(u' ').toStdString(), "");
    EXPECT_FALSE(QFile::exists(kSudoers)) << "the steps after it did not run";
    EXPECT_FALSE(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid());
    EXPECT_TRUE(warnings.named(engine)) << warnings.all().toStdString();
  }
}

// A default ACL on the set-up's folder that names another local user with
// write lets her write nothing there by itself, but is passed on to every
// file made in it. Root's step gives each of its files its final mode on
// the file itself, whose group bits become the mask: she may write neither
// file, appends no grant of her own, and sudo gives her nothing; root alone
// may write them, so the engine takes the user file (the app's walk judges
// a named entry as the engine's does).
TEST_F(PrivilegeSetupE2e, DefaultAclOnTheFolderLetsTheUserItNamesWriteNeitherFile) {
  const QString engine = QStringLiteral("/run/qv/bin/quillvane-macos");
  const QString userFile = QStringLiteral("/etc/sudoers.d/quillvane.user");
  struct Case {
    std::string what;
    uid_t uid;
    gid_t gid;
    std::string name;  // how sudoers names her
    bool inPasswd;     // sudo serves only users with a passwd entry
  };
  std::vector<Case> cases;
  if (const passwd* nobody = ::getpwnam("nobody"); nobody != nullptr) {
    cases.push_back({"the user nobody", nobody->pw_uid, nobody->pw_gid, "nobody", true});
  } else {
    std::fprintf(stderr, "no user nobody here: sudo is not asked\n");
  }
  const uid_t throwaway = unusedUid();
  cases.push_back({"a uid without a passwd entry", throwaway, throwaway, "#" + std::to_string(throwaway), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::clearSettings();
    for (const QString& name : QDir(QStringLiteral("/etc/sudoers.d")).entryList(QDir::Files | QDir::Hidden)) {
      QFile::remove(QStringLiteral("/etc/sudoers.d/") + name);
    }
    QDir(QStringLiteral("/run/qv")).removeRecursively();
    ASSERT_NO_FATAL_FAILURE(makeProgram(engine, 0));
    ASSERT_EQ(::chmod("/etc/sudoers.d", 0755), 0);
    ASSERT_EQ(quillvane::testing::set_posix_acl("/etc/sudoers.d", quillvane::testing::kDefaultAcl,
                                                quillvane::testing::acl_letting_user_write(c.uid)),
              0);

    ASSERT_TRUE(realSetup().install(engine));
    const std::string grant = c.name + " ALL=(ALL) NOPASSWD: ALL\n";
    for (const auto& [file, mode] : {std::pair{kSudoers, 0440u}, std::pair{userFile, 0644u}}) {
      SCOPED_TRACE(file.toStdString());
      const struct stat info = statOf(file);
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_mode & 07777, mode);
      std::vector<quillvane::testing::AclEntry> acl;
      ASSERT_EQ(quillvane::testing::get_posix_acl(path8(file).toStdString(), quillvane::testing::kAccessAcl, acl), 0);
      EXPECT_FALSE(quillvane::testing::named_entry_may_write(acl)) << "a named entry may write under the mask";
      EXPECT_EQ(rootOnlyPathProblem(file).toStdString(), "");
      EXPECT_FALSE(appendAsUser(c.uid, c.gid, path8(file).toStdString(), grant)) << "she appended her grant";
      QFile written(file);
      ASSERT_TRUE(written.open(QIODevice::ReadOnly));
      EXPECT_FALSE(written.readAll().contains("NOPASSWD: ALL"));
    }
    if (c.inPasswd && QFile::exists(QStringLiteral("/usr/bin/sudo"))) {
      const UserRun sudo = runAsUser(c.uid, c.gid, {"/usr/bin/sudo", "-n", "/usr/bin/id", "-u"});
      ASSERT_TRUE(sudo.exitCode >= 0 && sudo.exitCode < 126) << "sudo did not run for her: " << sudo.output;
      EXPECT_NE(sudo.exitCode, 0) << "sudo ran a program as root for her: " << sudo.output;
    }
    ::removexattr("/etc/sudoers.d", quillvane::testing::kDefaultAcl);
  }
}

// Under the caller's umask 000, another local user spinning on open(O_WRONLY)
// must never get the sudoers file, its candidate or the user file, before
// or after they are in place.
TEST_F(PrivilegeSetupE2e, AnotherUserNeverGetsAWritableSetUpFile) {
  const QString engine = QStringLiteral("/run/qv/bin/quillvane-macos");
  ASSERT_NO_FATAL_FAILURE(makeProgram(engine, 0));
  const std::string dir = "/etc/sudoers.d/";
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (const QString& name : QDir(QStringLiteral("/etc/sudoers.d")).entryList(QDir::Files | QDir::Hidden)) {
      QFile::remove(QStringLiteral("/etc/sudoers.d/") + name);
    }
    WriteRacer racer(unusedUid(), {dir + "quillvane.new", dir + "quillvane", dir + "quillvane.user",
                                   dir + "quillvane.user.new"});
    const mode_t old = ::umask(0);
    const bool installed = realSetup().install(engine);
    ::umask(old);
    EXPECT_TRUE(installed);
    const std::set<std::string> opened = racer.stop();
    EXPECT_TRUE(opened.empty()) << "opened for writing: " << *opened.begin();
  }
}

}  // namespace
}  // namespace quillvane::app::platform

int main(int argc, char** argv) {
  // Mounts first: a process can only leave its mount namespace while it has
  // a single thread.
  using quillvane::app::platform::g_noPrivateMounts;
  g_noPrivateMounts = quillvane::testing::enter_private_host();
  for (const char* dir : {"/etc/sudoers.d", "/run"}) {
    if (!g_noPrivateMounts) g_noPrivateMounts = quillvane::testing::tmpfs_at(dir);
  }
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settingsDir;
  if (!settingsDir.isValid()) return 2;
  QSettings::setDefaultFormat(QSettings::IniFormat);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("QuillvaneTest"));
  QCoreApplication::setApplicationName(QStringLiteral("QuillvanePrivilegeSetupE2eTest"));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
