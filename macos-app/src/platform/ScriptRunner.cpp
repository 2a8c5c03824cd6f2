#include "platform/ScriptRunner.hpp"

#include <QProcess>
#include <QStringDecoder>

#include <quillvane/build_config.hpp>

namespace quillvane::app::platform {
namespace {

// How often a running script looks whether it was cancelled.
constexpr int kCancelPollMs = 100;

ScriptResult cancelledResult() {
  return ScriptResult{.success = false, .output = QString(), .error = QStringLiteral("cancelled")};
}

// Strict UTF-8: a text that does not decode counts as empty.
QString decodeTrimmed(const QByteArray& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return QString();
  return text.trimmed();
}

}  // namespace

OsascriptRunner::OsascriptRunner() : m_program(QString::fromUtf8(build::kOsascriptPath)) {}

ScriptResult OsascriptRunner::run(const QString& script) {
  if (m_cancelled) return cancelledResult();
  // QProcess without an event loop: the waitFor calls work on any thread.
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(m_program, {QStringLiteral("-e"), script});
  if (!process.waitForStarted(-1)) {
    return ScriptResult{.success = false, .output = QString(), .error = process.errorString()};
  }
  process.closeWriteChannel();
  // A dialog may wait for someone as long as it takes; this thread owns the
  // process, so it is the one that ends it when the run is cancelled.
  while (!process.waitForFinished(kCancelPollMs)) {
    if (process.state() == QProcess::NotRunning) break;
    if (m_cancelled) {
      process.kill();
      process.waitForFinished(-1);
      return cancelledResult();
    }
  }
  return ScriptResult{
      .success = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
      .output = decodeTrimmed(process.readAllStandardOutput()),
      .error = decodeTrimmed(process.readAllStandardError()),
  };
}

}  // namespace quillvane::app::platform
