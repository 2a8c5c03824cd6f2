/*
 * Tests the privilege set-up, which makes the engine a root-owned set-user-ID file and writes a
 * user file and a sudoers file through one administrator script. It also tests the walk that
 * decides whether only root could have changed a path. The pure helpers (shell quoting,
 * AppleScript escaping, the sudoers lines and the exact root command) are compared with literal
 * text. PrivilegeSetup is driven through a FakeScriptRunner and the stored settings, so install
 * and isInstalled are tested without anything running as root. OsascriptRunner is run against the
 * real tool. The RootOnlyPath fixture builds trees of chosen owners and modes under a root-only
 * base and skips without root.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "../support/FakeScriptRunner.hpp"
#include "../support/TestSettings.hpp"
#include "platform/CrashRecoveryFiles.hpp"
#include "platform/PrivilegeSetup.hpp"
#include "platform/RootOnlyPath.hpp"
#include "platform/privilege_platform.hpp"

#include <quillvane/build_config.hpp>

#ifndef __APPLE__
#include "quillvane/testing/posix_acl.hpp"
#endif

namespace quillvane::app::platform {
namespace {

// The command and sudoers expectations are written against these paths. Tests that also run the
// refusal check copy them and point routeTool, cleanupScript or visudo at files this machine has.
const PrivilegeSetupPaths kMacPaths{
    .sudoersFile = QStringLiteral("/etc/sudoers.d/quillvane"),
    .routeTool = QStringLiteral("/sbin/route"),
    .shell = QStringLiteral("/bin/sh"),
    .cleanupScript = QStringLiteral("/var/run/quillvane/bc_smart_cleanup.sh"),
    .rootGroup = QStringLiteral("wheel"),
    .engineUserFile = QStringLiteral("/etc/sudoers.d/quillvane.user"),
    .visudo = QStringLiteral("/usr/sbin/visudo"),
    .perl = QStringLiteral("/usr/bin/perl"),
};

// The build's engine when the set-up would accept it (a build tree that only
// root could have changed), else the empty text.
QString rootOnlyEngine() {
  // QV_ENGINE_BIN is the engine path the build defines. Where rootOnlyPathProblem finds anything
  // wrong with it, the result is empty and the tests that need it skip or leave out that check.
  const QString engine = QStringLiteral(QV_ENGINE_BIN);
  return rootOnlyPathProblem(engine).isEmpty() ? engine : QString();
}

// Each value is wrapped in single quotes, and an embedded quote becomes '\'' (close, escaped
// quote, reopen), so o'neil gives 'o'\''neil'. An empty value still gives '' so it stays one
// argument. $, backticks, double quotes, backslashes and ;&|* stay literal inside the quotes.
TEST(PrivilegeSetup, ShellQuotingKeepsEveryCharacterLiteral) {
  struct Case {
    const char* value;
    const char* quoted;
  };
  // Worked case: two quotes give an opening quote, then '\'' twice, then a closing quote, which is
  // ''\'''\'''.
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"with blank", "'with blank'"},
      {"o'neil", R"x('o'\''neil')x"},
      {"''", R"x(''\'''\''')x"},
      {"$(rm -rf /) `x` \"q\" \\ ;&|*", R"x('$(rm -rf /) `x` "q" \ ;&|*')x"},
  };
  // Streaming c.value names the input whose quoting differed.
  for (const Case& c : cases) EXPECT_EQ(shellQuote(QString::fromUtf8(c.value)), QString::fromUtf8(c.quoted)) << c.value;
}

// Backslash and double quote are the characters an AppleScript string literal needs escaped. The
// single quote passes through, and the empty string stays empty.
TEST(PrivilegeSetup, AppleScriptEscapingDoublesBackslashesAndEscapesQuotes) {
  EXPECT_EQ(appleScriptEscape(QStringLiteral(R"x(a\b"c'd)x")), QStringLiteral(R"x(a\\b\"c'd)x"));
  EXPECT_EQ(appleScriptEscape(QString()), QString());
}

// Exactly two passwordless rules for the given user: route deletion with any arguments, and the
// cleanup script run through the shell. The tool, shell and script text come from the
// PrivilegeSetupPaths.
TEST(PrivilegeSetup, SudoersGrantsOnlyRouteDeletionAndTheCleanupScript) {
  EXPECT_EQ(sudoersLines(QStringLiteral("alice"), kMacPaths),
            QStringList({QStringLiteral("alice ALL=(ALL) NOPASSWD: /sbin/route delete *"),
                         QStringLiteral("alice ALL=(ALL) NOPASSWD: /bin/sh /var/run/quillvane/bc_smart_cleanup.sh")}));
}

// Root changes the engine's owner and mode only through a handle on the
// pinned file (perl, since a shell has no fchown or fchmod), and only then
// makes the two files, each at mode 0 and given its final mode through its
// handle.
TEST(PrivilegeSetup, ExactCommandAndScriptForAPathWithAQuoteAndBlanks) {
  // The device and inode pin the file that was checked. Root's step refuses a file at this path
  // whose stat gives other numbers.
  PrivilegeSetupTarget target;
  target.engine = QStringLiteral("/Users/o'neil/My Apps/quillvane-macos");
  target.device = 16777220;
  target.inode = 4242;
  // 501 is the uid that ends up as the only line of the user file. The name goes only into the
  // sudoers lines.
  const QString command = privilegeSetupCommand(target, QStringLiteral("alice"), 501, kMacPaths);
  // Root's step that makes each of the two files.
  const std::string newFile =
      R"x( '/usr/bin/perl' -T -e 'use Fcntl qw(O_WRONLY O_CREAT O_EXCL O_NOFOLLOW);)x"
      R"x( my ($path, $mode, @lines) = map { /\A(.*)\z/s } @ARGV;)x"
      R"x( sysopen(my $fh, $path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0) or die "$path cannot be made: $!\n";)x"
      R"x( print {$fh} join("\n", @lines, "") and chmod(oct($mode), $fh) and close($fh))x"
      R"x( or die "$path cannot be written: $!\n";')x";
  // The order of steps matters. umask 077 and the removal of stale .new files come first, because
  // O_EXCL would fail on a leftover. Next, the engine is checked through one handle: same device
  // and inode, a regular file, one link, uid 0, no group or other write. Only then is it chowned
  // to the root group and given mode 04755. The user file is moved into place before the sudoers
  // file. The sudoers file is moved only after visudo -c accepts it. Any failure inside the braces
  // removes both .new files and ends false.
  EXPECT_EQ(command.toStdString(),
            R"x(umask 077 && rm -f -- '/etc/sudoers.d/quillvane.user.new' '/etc/sudoers.d/quillvane.new')x"
            R"x( && '/usr/bin/perl' -T -e 'use Fcntl qw(O_RDONLY O_NOFOLLOW O_NONBLOCK S_ISREG);)x"
            R"x( my ($path, $dev, $ino, $group) = map { /\A(.*)\z/s } @ARGV;)x"
            R"x( sysopen(my $fh, $path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK) or die "$path cannot be opened: $!\n";)x"
            R"x( my @st = stat($fh) or die "$path cannot be read: $!\n";)x"
            R"x( die "$path is not the file that was checked\n" unless $st[0] == $dev && $st[1] == $ino)x"
            R"x( && S_ISREG($st[2]) && $st[3] == 1 && $st[4] == 0 && !($st[2] & 022);)x"
            R"x( my $gid = getgrnam($group); defined $gid or die "$group is not a group\n";)x"
            R"x( chown(0, $gid, $fh) && chmod(04755, $fh) or die "$path cannot be set up: $!\n";')x"
            R"x( -- '/Users/o'\''neil/My Apps/quillvane-macos' 16777220 4242 'wheel')x"
            R"x( && {)x" + newFile +
            R"x( -- '/etc/sudoers.d/quillvane.user.new' 0644 501)x"
            R"x( && mv -f -- '/etc/sudoers.d/quillvane.user.new' '/etc/sudoers.d/quillvane.user')x"
            R"x( &&)x" + newFile +
            R"x( -- '/etc/sudoers.d/quillvane.new' 0440)x"
            R"x( 'alice ALL=(ALL) NOPASSWD: /sbin/route delete *')x"
            R"x( 'alice ALL=(ALL) NOPASSWD: /bin/sh /var/run/quillvane/bc_smart_cleanup.sh')x"
            R"x( && '/usr/sbin/visudo' -c -f '/etc/sudoers.d/quillvane.new')x"
            R"x( && mv -f -- '/etc/sudoers.d/quillvane.new' '/etc/sudoers.d/quillvane')x"
            R"x( || { rm -f -- '/etc/sudoers.d/quillvane.user.new' '/etc/sudoers.d/quillvane.new'; false; }; })x");
  // The whole command is embedded through appleScriptEscape, so a'b\c"d becomes a'b\\c\"d inside
  // the do shell script literal.
  EXPECT_EQ(administratorScript(QStringLiteral(R"x(a'b\c"d)x")).toStdString(),
            R"x(do shell script "a'b\\c\"d" with administrator privileges)x");
}

// The refusal text starts with the first problem found. User names and tool paths that sudoers
// would need quoted (a blank, %, the ALL keyword, a colon, *) are refused rather than quoted. A
// binary or route path under a directory writable by group or others, or a relative path, counts
// as changeable. A file not named quillvane-macos is not the engine.
TEST(PrivilegeSetup, RefusesWhatSudoersWouldNeedQuotedAndWhatAnotherUserCouldRewrite) {
  PrivilegeSetupPaths paths = kMacPaths;
  paths.shell = QStringLiteral("/bin/sh");
  paths.cleanupScript = QStringLiteral("/nonexistent/bc_smart_cleanup.sh");
  paths.visudo = QStringLiteral("/bin/true");
  struct Case {
    const char* user;
    const char* binary;
    const char* route;
    const char* refusal;
  };
  const Case cases[] = {
      {"al ice", "/usr/bin/true", "/bin/true", "the user name al ice needs quoting"},
      {"%admin", "/usr/bin/true", "/bin/true", "the user name %admin needs quoting"},
      {"ALL", "/usr/bin/true", "/bin/true", "the user name ALL needs quoting"},
      {"alice", "/usr/bin/true", "/bin/ro:ute", "the path /bin/ro:ute needs quoting"},
      {"alice", "/usr/bin/true", "/bin/ro ute", "the path /bin/ro ute needs quoting"},
      {"alice", "/usr/bin/true", "/bin/rout*", "the path /bin/rout* needs quoting"},
      {"alice", "/tmp/quillvane-macos", "/bin/true", "/tmp/quillvane-macos could be changed by someone other than root: /tmp is writable by group or others"},
      {"alice", "/usr/bin/true", "/tmp/route", "/tmp/route could be changed by someone other than root: /tmp is writable by group or others"},
      {"alice", "quillvane-macos", "/bin/true", "quillvane-macos could be changed by someone other than root: quillvane-macos is not an absolute path"},
      {"alice", "/usr/bin/true", "/bin/true", "/usr/bin/true is not the engine: its name is not quillvane-macos"},
  };
  // The accepted case runs before the loop, with a route tool that passes. Its user name shows
  // that dots, hyphens, underscores and digits need no quoting.
  paths.routeTool = QStringLiteral("/bin/true");
  if (const QString engine = rootOnlyEngine(); !engine.isEmpty()) {
    EXPECT_EQ(privilegeSetupRefusal(engine, QStringLiteral("alice.b-c_1"), paths), QString());
  }
  for (const Case& c : cases) {
    // One paths object is reused, so each case sets its own route tool before the check.
    paths.routeTool = QString::fromUtf8(c.route);
    const QString refusal = privilegeSetupRefusal(QString::fromUtf8(c.binary), QString::fromUtf8(c.user), paths);
    // Only the start is compared, so the walk may append detail after the named problem.
    EXPECT_TRUE(refusal.startsWith(QString::fromUtf8(c.refusal))) << refusal.toStdString();
  }
}

// The standard paths come from build settings. Both the cleanup script and the gateway file must
// lie in the recovery directory, never under /tmp. The root group is wheel on macOS and root
// elsewhere.
TEST(PrivilegeSetup, StandardPathsUseTheBuildSettingsAndTheRootOwnedRecoveryDirectory) {
  const PrivilegeSetupPaths paths = PrivilegeSetupPaths::standard();
  EXPECT_EQ(paths.sudoersFile, QStringLiteral("/etc/sudoers.d/quillvane"));
  EXPECT_EQ(paths.routeTool, QString::fromUtf8(build::kRoutePath));
  EXPECT_EQ(paths.shell, QString::fromUtf8(build::kShPath));
  EXPECT_EQ(paths.cleanupScript, QString::fromUtf8(build::kRecoveryDir) + QStringLiteral("/bc_smart_cleanup.sh"));
  EXPECT_FALSE(paths.cleanupScript.startsWith(QStringLiteral("/tmp/")));
  EXPECT_EQ(gatewayFilePath(), QString::fromUtf8(build::kRecoveryDir) + QStringLiteral("/bc_smart_gw.txt"));
#ifdef __APPLE__
  EXPECT_EQ(paths.rootGroup, QStringLiteral("wheel"));
#else
  EXPECT_EQ(paths.rootGroup, QStringLiteral("root"));
#endif
}

// For each case the settings are cleared and the fake runner answers success or failure, with the
// error text cancelled. install must return that outcome and hand exactly one script to the
// runner. The path is stored only when the script succeeded.
TEST(PrivilegeSetup, InstallRunsOneAdministratorScriptAndRemembersThePathOnSuccess) {
  struct Case {
    bool succeeds;
    bool remembered;
  };
  // Root-only paths of this machine, so that the set-up is not refused.
  PrivilegeSetupPaths paths = kMacPaths;
  // These point at files this machine has, so the refusal check passes here.
  paths.routeTool = QStringLiteral("/bin/true");
  paths.cleanupScript = QStringLiteral("/bin/false");
  paths.visudo = QStringLiteral("/bin/true");
  const QString binary = rootOnlyEngine();
  if (binary.isEmpty()) GTEST_SKIP() << "the build's engine is not a file only root could have changed";
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    test::clearSettings();
    auto runner = std::make_shared<test::FakeScriptRunner>(ScriptResult{c.succeeds, {}, QStringLiteral("cancelled")});
    const PrivilegeSetup setup(runner, paths);
    EXPECT_EQ(setup.install(binary), c.succeeds);
    ASSERT_EQ(runner->scripts().size(), 1);
    // The expected script is rebuilt from the same target for the current user name and uid. The
    // engine in it is the walk's resolved path, not the text passed to install, as the next checks
    // confirm.
    const PrivilegeSetupTarget target = privilegeSetupTarget(binary, currentUserName(), paths);
    ASSERT_EQ(target.refusal, QString());
    EXPECT_EQ(target.engine, walkRootOnlyPath(binary).resolved);
    EXPECT_EQ(runner->scripts().first(),
              administratorScript(privilegeSetupCommand(target, currentUserName(), ::getuid(), paths)));
    // A setting that is not valid means nothing was stored. A failed run must leave the settings
    // as clearSettings left them.
    EXPECT_EQ(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).isValid(), c.remembered);
    if (c.remembered) {
      EXPECT_EQ(test::storedSetting(QStringLiteral("quillvaneSetupBinaryPath")).toString(), binary);
    }
  }
}

TEST(PrivilegeSetup, CurrentUserNameIsThisProcessUser) {
  EXPECT_FALSE(currentUserName().isEmpty());
  // Under root the name must be root. For any other user only a non-empty name is checked.
  if (::getuid() == 0) {
    EXPECT_EQ(currentUserName(), QStringLiteral("root"));
  }
}

// ---- the check ----

class PrivilegeCheckTest : public ::testing::Test {
 protected:
  // Each test gets a fresh directory holding an empty file named quillvane-macos and the engine
  // user file. The current uid is recorded by default, so in most tests only the remembered path,
  // the file's owner and its mode decide the check.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    test::clearSettings();
    m_engine = m_dir.filePath(QStringLiteral("quillvane-macos"));
    QFile file(m_engine);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    m_paths.engineUserFile = m_dir.filePath(QStringLiteral("quillvane.user"));
    recordUser(::getuid());
  }
  // A fresh PrivilegeSetup is built for every call, so nothing carries over from one check to the
  // next.
  bool check() const { return PrivilegeSetup(std::make_shared<test::FakeScriptRunner>(), m_paths).isInstalled(m_engine); }
  // The uid is written as decimal text and a newline, truncating what was there. The set-up
  // command's perl step writes the same form, join("\n", @lines, "") giving "501\n".
  void recordUser(uid_t uid) const {
    QFile file(m_paths.engineUserFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::number(uid) + '\n');
  }
  void setMode(mode_t mode) const { ASSERT_EQ(::chmod(QFile::encodeName(m_engine).constData(), mode), 0); }
  // A group of static_cast<gid_t>(-1) makes chown leave the group unchanged.
  void setOwner(uid_t uid) const { ASSERT_EQ(::chown(QFile::encodeName(m_engine).constData(), uid, static_cast<gid_t>(-1)), 0); }

  QTemporaryDir m_dir;
  QString m_engine;
  PrivilegeSetupPaths m_paths = kMacPaths;
};

// Even with the set-user-ID bit set, the check is false when no path is remembered and when the
// remembered path names a different file.
TEST_F(PrivilegeCheckTest, FalseWithoutTheRememberedPath) {
  setMode(04755);
  EXPECT_FALSE(check());
  test::storeSetting(QStringLiteral("quillvaneSetupBinaryPath"), m_dir.filePath(QStringLiteral("other")));
  EXPECT_FALSE(check()) << "another engine path was set up";
}

TEST_F(PrivilegeCheckTest, DependsOnTheSetUserIdBitAndRootOwnership) {
  // Giving the file to uid 0 or to another uid needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file root ownership";
  test::storeSetting(QStringLiteral("quillvaneSetupBinaryPath"), m_engine);
  struct Case {
    uid_t owner;
    mode_t mode;
    bool installed;
  };
  const Case cases[] = {
      {0, 04755, true},
      {0, 0755, false},       // a new build replaced it: no set-user-ID bit
      {65534, 04755, false},  // set-user-ID but not root's
  };
  for (const Case& c : cases) {
    setOwner(c.owner);
    setMode(c.mode);
    EXPECT_EQ(check(), c.installed) << "owner " << c.owner << " mode " << std::oct << c.mode;
  }
  setOwner(0);
  setMode(04755);
  // The engine serves only the recorded user, so a uid one above the current one fails, and so
  // does a missing user file.
  recordUser(::getuid() + 1);
  EXPECT_FALSE(check()) << "set up for another user, whom alone the engine serves";
  ASSERT_TRUE(QFile::remove(m_paths.engineUserFile));
  EXPECT_FALSE(check()) << "no user recorded";
  recordUser(::getuid());
  ASSERT_TRUE(check());
  // The check must be true just before the file is removed, so the false result that follows comes
  // from the missing file alone.
  ASSERT_TRUE(QFile::remove(m_engine));
  EXPECT_FALSE(check()) << "missing file";
}

// ---- the real script tool ----

TEST(ScriptRunner, ReportsOutputErrorAndExitOfTheRealTool) {
  // The default runner starts the system tool. The printed text, with two leading blanks and two
  // trailing newlines, comes back as hello, so the output is trimmed.
  OsascriptRunner runner;
  const ScriptResult ok = runner.run(QStringLiteral(R"x(do shell script "printf '  hello\\n\\n'")x"));
  EXPECT_TRUE(ok.success) << ok.error.toStdString();
  EXPECT_EQ(ok.output, QStringLiteral("hello"));

  // A non-zero exit is a failure, and the error holds the tool's error stream without its trailing
  // newline.
  const ScriptResult failed = runner.run(QStringLiteral(R"x(do shell script "echo oops >&2; exit 3")x"));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, QStringLiteral("oops"));

  // The two printed bytes are not valid UTF-8. The run still succeeds, but the output is empty
  // rather than partly decoded.
  const ScriptResult notUtf8 = runner.run(QStringLiteral(R"x(do shell script "printf '\\377\\376'")x"));
  EXPECT_TRUE(notUtf8.success);
  EXPECT_EQ(notUtf8.output, QString()) << "undecodable output counts as empty";

  // A script the tool rejects fails, and the error it returns is not empty.
  const ScriptResult unknown = runner.run(QStringLiteral("display dialog \"hi\""));
  EXPECT_FALSE(unknown.success);
  EXPECT_FALSE(unknown.error.isEmpty());
}

// run needs no Qt event loop on the calling thread, so it works from a plain std::thread.
TEST(ScriptRunner, RunsFromABackgroundThreadWithoutAnEventLoop) {
  ScriptResult result;
  // The worker writes result, and the test reads it only after join.
  std::thread worker([&] { result = OsascriptRunner().run(QStringLiteral("do shell script \"echo from-worker\"")); });
  worker.join();
  EXPECT_TRUE(result.success) << result.error.toStdString();
  EXPECT_EQ(result.output, QStringLiteral("from-worker"));
}

// Without root and without an administrator's approval nothing runs as root.
TEST(ScriptRunner, AdministratorScriptOfAnOrdinaryUserWithoutApprovalFails) {
  // Root starts the tool as uid and gid 65534 with no supplementary groups. The administrator
  // script must then fail with a non-zero exit and error text, and must never create the marker.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the tool as another user";
  if (!QFile::exists(QStringLiteral("/usr/bin/setpriv"))) GTEST_SKIP() << "needs setpriv";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The directory is opened to everyone, so a missing marker shows the command never ran, not that
  // the lowered user could not write there.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
  const QString marker = dir.filePath(QStringLiteral("ran"));
  QProcess tool;
  tool.start(QStringLiteral("/usr/bin/setpriv"),
             {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
              QString::fromUtf8(build::kOsascriptPath), QStringLiteral("-e"),
              administratorScript(QStringLiteral("touch ") + shellQuote(marker))});
  // Closing the input lets the tool see end of input instead of waiting on it. waitForFinished
  // gives up after 30000 ms.
  tool.closeWriteChannel();
  ASSERT_TRUE(tool.waitForFinished(30000));
  EXPECT_NE(tool.exitCode(), 0);
  EXPECT_FALSE(tool.readAllStandardError().isEmpty());
  EXPECT_FALSE(QFile::exists(marker));
}

// A runner pointed at a path with no program reports failure with a reason and no output.
TEST(ScriptRunner, StartFailureCarriesTheReason) {
  OsascriptRunner runner(QStringLiteral("/nonexistent/osascript"));
  const ScriptResult result = runner.run(QStringLiteral("do shell script \"true\""));
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(result.output.isEmpty());
  EXPECT_FALSE(result.error.isEmpty());
}

// A directory of the test's own beside the test program (where only root
// can write), mode 0755; the tests hand parts of it to other owners, so
// they need root.
class RootOnlyPath : public ::testing::Test {
 protected:
  // The base is the canonical directory of the running program. If rootOnlyPathProblem finds
  // anything wrong with it, the tests skip, because every part made below would inherit that
  // problem.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand directories to other users and groups";
    const QString base = QFileInfo(QFile::decodeName(QByteArrayLiteral("/proc/self/exe"))).canonicalPath();
    if (!rootOnlyPathProblem(base).isEmpty()) GTEST_SKIP() << "the test program lies where others could write";
    // The optional stays empty when SetUp skips, so no directory is made. QTemporaryDir replaces
    // the XXXXXX, and chmod then fixes the mode at 0755.
    dir.emplace(base + QStringLiteral("/root-only-XXXXXX"));
    ASSERT_TRUE(dir->isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(dir->path()).constData(), 0755), 0);
  }

  // A directory or an empty file at `part`, root's, of `group` and `mode`.
  static void makePart(const QString& part, bool isDir, gid_t group, mode_t mode) {
    const QByteArray path = QFile::encodeName(part);
    // A directory is made at 0700, and only then given root, the group and the final mode, so it
    // never has a wider mode before its final one. The file case relies on QFile closing at the
    // end of the block.
    if (isDir) {
      ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    } else {
      QFile file(part);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ASSERT_EQ(::chown(path.constData(), 0, group), 0);
    ASSERT_EQ(::chmod(path.constData(), mode), 0);
  }

  // Empty until SetUp has passed both root checks.
  std::optional<QTemporaryDir> dir;
};

// Group write is as good as root's only for the administrators' group (macOS
// keeps /Applications root:admin 0775); any other group, or others, fails.
TEST_F(RootOnlyPath, GroupWriteCountsOnlyForTheAdministrators) {
  // Cases: with the administrators' group, 0755 and 0775 pass. Another group with group write
  // fails. Other write (0757) fails. 01777 fails too, because the sticky bit does not excuse other
  // write.
  const gid_t admins = administratorsGroupId();
  struct Case {
    gid_t group;
    mode_t mode;
    bool rootOnly;
  };
  const Case cases[] = {
      {admins, 0755, true}, {admins, 0775, true}, {admins + 4242, 0775, false},
      {admins, 0757, false}, {admins, 01777, false},
  };
  for (const Case& c : cases) {
    // Naming each directory by group and octal mode keeps the cases apart inside the one base.
    const QString sub = dir->path() + QStringLiteral("/d%1-%2").arg(c.group).arg(c.mode, 0, 8);
    const QByteArray path = QFile::encodeName(sub);
    ASSERT_EQ(::mkdir(path.constData(), 0700), 0);
    ASSERT_EQ(::chown(path.constData(), 0, c.group), 0);
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    // The probed child does not exist. The directory is judged as a step on the way, and the
    // failure message shows the problem reported for the directory itself.
    EXPECT_EQ(rootOnlyPathProblem(sub + QStringLiteral("/quillvane-macos")).isEmpty(), c.rootOnly)
        << sub.toStdString() << ": " << rootOnlyPathProblem(sub).toStdString();
  }
}

// Through the platform seam, a stand-in for root's own system group (macOS
// "daemon", which owns /private/var/run with group write): a directory it
// may write passes as the administrators' do; a file it may write, a
// directory another group or others may write, do not. Linux itself has no
// such group.
TEST_F(RootOnlyPath, GroupWriteOfRootsSystemGroupCountsForDirectoriesOnly) {
  // A group id distinct from the administrators' is passed as the system group through RootGroups,
  // so the walk's exception can be tested on a machine without such a group.
  const gid_t standIn = administratorsGroupId() + 4343;
  const RootGroups withStandIn{.administrators = administratorsGroupId(), .system = standIn};
  struct Case {
    const char* what;
    gid_t group;
    mode_t mode;
    bool isDir;
    RootGroups groups;
    bool rootOnly;
  };
  const Case cases[] = {
      {"a directory the stand-in may write", standIn, 0775, true, withStandIn, true},
      {"a directory another group may write", standIn + 1, 0775, true, withStandIn, false},
      {"a directory others may write", standIn, 0777, true, withStandIn, false},
      {"a file the stand-in may write", standIn, 0775, false, withStandIn, false},
      {"a directory the stand-in may write, by the platform's own groups", standIn, 0775, true, rootGroups(), false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString part = dir->path() + QStringLiteral("/s%1").arg(n++);
    ASSERT_NO_FATAL_FAILURE(makePart(part, c.isDir, c.group, c.mode));
    // For a directory the walk is given a child name, so the part is judged as a directory on the
    // way. A file is walked as itself.
    const RootOnlyWalk walk = walkRootOnlyPath(c.isDir ? part + QStringLiteral("/quillvane-macos") : part, c.groups);
    EXPECT_EQ(walk.problem.toStdString(), c.rootOnly ? "" : part.toStdString() + " is writable by group or others");
  }
}

#ifndef __APPLE__
// Linux: the group bits of a directory with an access ACL show its mask, the
// most a named user or group entry may do, so the walk judges the list as
// it judges group write. Where the administrators' group owns the directory
// its exception covers that group alone: the mask may stand for a single
// user's write, and the entries themselves decide.
TEST_F(RootOnlyPath, AccessListIsJudgedByTheMaskItsGroupBitsShow) {
  using namespace quillvane::testing;
  // Cases: where another group owns the directory, a named user or named group allowed to write
  // under mask 7 (rwx) shows as group write. A named user whose write a mask of 5 (r-x) removes
  // passes. Where the administrators' group owns it, the group bits are excused, but the named
  // user still refuses with the access-list message.
  const gid_t admins = administratorsGroupId();
  const gid_t others = admins + 4242;
  struct Case {
    const char* what;
    gid_t group;
    std::vector<AclEntry> acl;
    const char* problem;  // how the refusal ends, or empty
  };
  const Case cases[] = {
      {"a named user who may write", others, acl_letting_user_write(65534), " is writable by group or others"},
      {"a named group that may write",
       others,
       {{kAclUserObj, 7, kAclNoId}, {kAclGroupObj, 5, kAclNoId}, {kAclGroup, 7, 4242}, {kAclMask, 7, kAclNoId},
        {kAclOther, 5, kAclNoId}},
       " is writable by group or others"},
      {"a named user whose write the mask takes away",
       others,
       {{kAclUserObj, 7, kAclNoId}, {kAclUser, 7, 65534}, {kAclGroupObj, 5, kAclNoId}, {kAclMask, 5, kAclNoId},
        {kAclOther, 5, kAclNoId}},
       ""},
      {"a named user who may write, the administrators' group owning it", admins, acl_letting_user_write(65534),
       " is writable by others through its access list"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString sub = dir->path() + QStringLiteral("/acl%1").arg(n++);
    const QByteArray path = QFile::encodeName(sub);
    // The directory starts at 0755 and is root's with the case's group. Setting the access list
    // then puts its mask into the group bits.
    ASSERT_EQ(::mkdir(path.constData(), 0755), 0);
    ASSERT_EQ(::chown(path.constData(), 0, c.group), 0);
    // The case is skipped rather than failed when the file system rejects access lists, and the
    // errno text is reported.
    if (const int err = set_access_acl(path.toStdString(), c.acl); err != 0) {
      GTEST_SKIP() << "this file system takes no access lists: " << std::strerror(err);
    }
    const QString problem = rootOnlyPathProblem(sub + QStringLiteral("/quillvane-macos"));
    // An empty expectation means no problem; otherwise the directory's path is followed by the
    // stated ending.
    EXPECT_EQ(problem.toStdString(), c.problem[0] == '\0' ? "" : sub.toStdString() + c.problem);
  }
}

// Linux: on a root:root directory or file (the administrators' group on
// Linux) a named entry that may write, under the mask, lets someone other
// than root or the administrators' group write; root's or that group's own
// entry, a masked-off one and a default ACL (what new entries inherit) do
// not. The engine's walk judges the same table.
TEST_F(RootOnlyPath, NamedAccessListEntryThatMayWriteCountsAsOthers) {
  using namespace quillvane::testing;
  int n = 0;
  for (const RootOnlyAclCase& c : root_only_acl_cases(65534, 4242)) {
    SCOPED_TRACE(c.what);
    const QString part = dir->path() + QStringLiteral("/acl%1").arg(n++);
    // make_root_only_acl_part returns an errno. EOPNOTSUPP skips, and any other non-zero value
    // fails with its text.
    const int err = make_root_only_acl_part(QFile::encodeName(part).toStdString(), c);
    if (err == EOPNOTSUPP) GTEST_SKIP() << "this file system takes no access lists";
    ASSERT_EQ(err, 0) << std::strerror(err);
    const QString problem = rootOnlyPathProblem(c.is_dir ? part + QStringLiteral("/quillvane-macos") : part);
    EXPECT_EQ(problem.toStdString(),
              c.app_root_only ? "" : part.toStdString() + " is writable by others through its access list");
  }
}
#endif

// The administrators' group may write a directory on the way, never the
// engine's file itself: that file must be root's alone before root makes it
// set-user-ID, and the set-up pins the file it checked.
TEST_F(RootOnlyPath, EngineFileMustBeRootsAloneWhereverTheAdministratorsMayWrite) {
  // The directory is root's, with the administrators' group and group write, in every case, so
  // only the engine file varies. Mode 0755 is accepted. Group write (0775), even for the
  // administrators, and other write (0757) are refused. A non-root owner is refused by uid.
  const gid_t admins = administratorsGroupId();
  PrivilegeSetupPaths paths = kMacPaths;
  paths.routeTool = QStringLiteral("/bin/true");
  paths.cleanupScript = QStringLiteral("/bin/false");
  paths.visudo = QStringLiteral("/bin/true");
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
    const char* refusal;  // how the refusal ends, or empty
  };
  const Case cases[] = {
      {0, admins, 0755, ""},
      {0, admins, 0775, "is writable by group or others"},
      {0, admins, 0757, "is writable by group or others"},
      {65534, admins, 0755, "belongs to uid 65534, not root"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const QString sub = dir->path() + QStringLiteral("/e%1").arg(n++);
    SCOPED_TRACE(sub.toStdString());
    ASSERT_EQ(::mkdir(QFile::encodeName(sub).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(sub).constData(), 0, admins), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(sub).constData(), 0775), 0);
    const QString engine = sub + QStringLiteral("/quillvane-macos");
    QFile file(engine);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray path = QFile::encodeName(engine);
    ASSERT_EQ(::chown(path.constData(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(path.constData(), c.mode), 0);
    // The accepted target must carry the checked path together with the device and inode that stat
    // reports now. Those are the numbers root's perl step compares before its chown.
    const PrivilegeSetupTarget target = privilegeSetupTarget(engine, QStringLiteral("alice"), paths);
    const QString& refusal = target.refusal;
    if (c.refusal[0] == '\0') {
      EXPECT_EQ(refusal, QString());
      struct stat info {};
      ASSERT_EQ(::stat(path.constData(), &info), 0);
      EXPECT_EQ(target.engine, engine);
      EXPECT_EQ(target.device, info.st_dev) << "the file checked is the one root's step must find";
      EXPECT_EQ(target.inode, info.st_ino);
    } else {
      // A refused target has no engine. Its refusal begins with the engine path and a blank, and
      // ends with the case's reason.
      EXPECT_EQ(target.engine, QString());
      EXPECT_TRUE(refusal.startsWith(engine + QLatin1Char(' '))) << refusal.toStdString();
      EXPECT_TRUE(refusal.endsWith(QString::fromUtf8(c.refusal))) << refusal.toStdString();
    }
  }
}

// Every link on the way is followed by hand, so each directory the path
// passes through is checked, the ones that hold links in the middle of a
// chain too; "." and ".." apply to the path as resolved so far.
TEST_F(RootOnlyPath, WalkFollowsEveryLinkAndChecksEveryDirectoryOnTheWay) {
  const QString d = dir->path();
  const auto path8 = [](const QString& path) { return QFile::encodeName(path); };
  const auto makeDir = [&](const QString& name, uid_t owner, mode_t mode) {
    ASSERT_EQ(::mkdir(path8(d + name).constData(), 0700), 0) << name.toStdString();
    // Group 0 is given with the owner; the group of /group is changed afterwards to one that is
    // not the administrators'.
    ASSERT_EQ(::chown(path8(d + name).constData(), owner, 0), 0);
    ASSERT_EQ(::chmod(path8(d + name).constData(), mode), 0);
  };
  const auto makeLink = [&](const QString& target, const QString& name) {
    ASSERT_EQ(::symlink(path8(target).constData(), path8(d + name).constData()), 0) << name.toStdString();
  };
  const uid_t other = 65534;
  ASSERT_EQ(::chmod(path8(d).constData(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/real"), 0, 0755));
  QFile engine(d + QStringLiteral("/real/quillvane-macos"));
  ASSERT_TRUE(engine.open(QIODevice::WriteOnly));
  engine.close();
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/root"), 0, 0755));
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/user"), other, 0755));
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/group"), 0, 0775));
  ASSERT_EQ(::chown(path8(d + QStringLiteral("/group")).constData(), 0, administratorsGroupId() + 4242), 0);
  ASSERT_NO_FATAL_FAILURE(makeDir(QStringLiteral("/many"), 0, 0755));
  // A relative link resolves against the link's own directory, so root/to-real leads to d/real.
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../real"), QStringLiteral("/root/to-real")));
  ASSERT_NO_FATAL_FAILURE(makeLink(d + QStringLiteral("/real"), QStringLiteral("/user/to-real")));
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../real"), QStringLiteral("/group/to-real")));
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("user/to-real"), QStringLiteral("/via-user")));
  ASSERT_NO_FATAL_FAILURE(makeLink(d + QStringLiteral("/group/to-real"), QStringLiteral("/via-group")));
  // Trace of up: root/to-real becomes d/real, .. then gives d, and root gives d/root. So
  // up/to-real/./quillvane-macos ends at the real engine.
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("root/to-real/../root"), QStringLiteral("/up")));
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("loop-b"), QStringLiteral("/loop-a")));
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("loop-a"), QStringLiteral("/loop-b")));
  // many/N leads through N + 1 links to real/quillvane-macos.
  ASSERT_NO_FATAL_FAILURE(makeLink(QStringLiteral("../real/quillvane-macos"), QStringLiteral("/many/0")));
  // Each many/i points to many/(i-1), so many/39 passes 40 links and is accepted, while many/40
  // needs 41 and is refused, as the loop between loop-a and loop-b is.
  for (int i = 1; i <= 40; ++i) {
    ASSERT_NO_FATAL_FAILURE(makeLink(QString::number(i - 1), QStringLiteral("/many/%1").arg(i)));
  }
  const QString real = d + QStringLiteral("/real/quillvane-macos");
  struct Case {
    QString path;
    QString resolved;  // empty when refused
    QString problem;   // how the problem starts, or empty
  };
  // The missing-component case shows that once a part does not exist, the rest of the path is kept
  // as written and is not a problem. A name under the engine file fails as unreadable.
  const Case cases[] = {
      {d + QStringLiteral("/root/to-real/quillvane-macos"), real, QString()},
      {d + QStringLiteral("/up/to-real/./quillvane-macos"), real, QString()},
      {d + QStringLiteral("/root/to-real/../real//quillvane-macos"), real, QString()},
      {d + QStringLiteral("/root/to-real/missing/../x"), d + QStringLiteral("/real/missing/../x"), QString()},
      {d + QStringLiteral("/many/39"), real, QString()},
      {d + QStringLiteral("/via-user/quillvane-macos"), QString(), d + QStringLiteral("/user belongs to uid 65534, not root")},
      {d + QStringLiteral("/via-group/quillvane-macos"), QString(), d + QStringLiteral("/group is writable by group or others")},
      {d + QStringLiteral("/many/40"), QString(), d + QStringLiteral("/many/40 leads through more than 40 links")},
      {d + QStringLiteral("/loop-a/quillvane-macos"), QString(),
       d + QStringLiteral("/loop-a/quillvane-macos leads through more than 40 links")},
      {real + QStringLiteral("/x"), QString(), real + QStringLiteral(" cannot be read: ")},
      // Merged /usr: /bin and the shell are links in root-only directories.
      {QStringLiteral("/bin/sh"), QFileInfo(QStringLiteral("/bin/sh")).canonicalFilePath(), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // The walk and rootOnlyPathProblem must report the same problem for every path.
    const RootOnlyWalk walk = walkRootOnlyPath(c.path);
    EXPECT_EQ(walk.resolved, c.resolved);
    if (c.problem.isEmpty()) {
      EXPECT_EQ(walk.problem, QString());
    } else {
      EXPECT_TRUE(walk.problem.startsWith(c.problem)) << walk.problem.toStdString();
    }
    EXPECT_EQ(rootOnlyPathProblem(c.path), walk.problem);
  }
}

}  // namespace
}  // namespace quillvane::app::platform
