// Which engine holds the host, from the file the engine keeps while it holds
// the engines' lock: only a root-owned file that no one else may write
// counts, and only while the process it names (its id and start time) is the
// one that wrote it.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/EngineHoldingHost.hpp"
#include "platform/ProcessIdentity.hpp"

namespace quillvane::app::platform {
namespace {

class EngineHoldingHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only a root-owned file names the host's engine";
    ASSERT_TRUE(m_dir.isValid());
    // A copy of sleep named like the engine, as the system names the process.
    const QString program = m_dir.filePath(QStringLiteral("quillvane-macos"));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    m_engine.start(program, {QStringLiteral("30")});
    ASSERT_TRUE(m_engine.waitForStarted(5000));
    m_pid = static_cast<qint32>(m_engine.processId());
    const auto identity = identifyProcess(m_pid);
    ASSERT_TRUE(identity);
    m_startTime = identity->startTime;
  }
  void TearDown() override {
    m_engine.kill();
    m_engine.waitForFinished(5000);
  }

  void write(const QByteArray& text, mode_t mode = 0644) const {
    QFile file(m_file);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(m_file).constData(), mode), 0);
  }
  QByteArray text(quint64 startTime) const {
    return QByteArray::number(m_pid) + ' ' + QByteArray::number(startTime) + '\n';
  }

  QTemporaryDir m_dir;
  QString m_file = m_dir.filePath(QStringLiteral("engine.pid"));
  QProcess m_engine;
  qint32 m_pid = 0;
  quint64 m_startTime = 0;
};

TEST_F(EngineHoldingHostTest, NamesTheEngineWhileItRuns) {
  write(text(m_startTime));
  const auto holder = engineHoldingHost(m_file);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, m_pid);
  EXPECT_EQ(holder->startTime, m_startTime);
  m_engine.kill();
  ASSERT_TRUE(m_engine.waitForFinished(5000));
  EXPECT_FALSE(engineHoldingHost(m_file)) << "a file left by a killed engine names nobody";
}

// The file is root's word for which process holds the host: an engine
// started through a link or a copy under another name counts as well.
TEST_F(EngineHoldingHostTest, NamesTheEngineWhateverFileItWasStartedFrom) {
  const QString program = m_dir.filePath(QStringLiteral("vpn-engine"));
  ASSERT_TRUE(QFile::link(m_dir.filePath(QStringLiteral("quillvane-macos")), program));
  QProcess renamed;
  renamed.start(program, {QStringLiteral("30")});
  ASSERT_TRUE(renamed.waitForStarted(5000));
  const auto pid = static_cast<qint32>(renamed.processId());
  const auto identity = identifyProcess(pid);
  ASSERT_TRUE(identity);
  ASSERT_EQ(identity->name, QStringLiteral("vpn-engine"));
  write(QByteArray::number(pid) + ' ' + QByteArray::number(identity->startTime) + '\n');
  const auto holder = engineHoldingHost(m_file);
  EXPECT_TRUE(holder && holder->pid == pid && holder->startTime == identity->startTime);
  renamed.kill();
  renamed.waitForFinished(5000);
}

TEST_F(EngineHoldingHostTest, NamesNobodyUnlessTheFileAndItsProcessAreRight) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"no file", [] {}},
      {"a later process under the id", [this] { write(text(m_startTime + 1)); }},
      {"group may write", [this] { write(text(m_startTime), 0664); }},
      {"others may write", [this] { write(text(m_startTime), 0646); }},
      {"not root's",
       [this] {
         write(text(m_startTime));
         ASSERT_EQ(::chown(QFile::encodeName(m_file).constData(), 65534, 65534), 0);
       }},
      {"a link to a right file",
       [this] {
         const QString real = m_dir.filePath(QStringLiteral("real"));
         QFile file(real);
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.write(text(m_startTime));
         file.close();
         ASSERT_TRUE(QFile::link(real, m_file));
       }},
      {"no line end", [this] { write(text(m_startTime).chopped(1)); }},
      {"a third field", [this] { write(QByteArray::number(m_pid) + ' ' + QByteArray::number(m_startTime) + " 1\n"); }},
      {"not numbers", [this] { write("engine running\n"); }},
      {"process id 0", [this] { write("0 " + QByteArray::number(m_startTime) + '\n'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(m_file);
    c.prepare();
    EXPECT_FALSE(engineHoldingHost(m_file));
  }
  EXPECT_FALSE(engineHoldingHost(QString())) << "no file to look at";
}

}  // namespace
}  // namespace quillvane::app::platform
