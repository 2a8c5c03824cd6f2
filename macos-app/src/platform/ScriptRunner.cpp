#include "platform/ScriptRunner.hpp"

#include <QProcess>
#include <QStringDecoder>

#include <quillvane/build_config.hpp>

namespace quillvane::app::platform {
namespace {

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
  // QProcess without an event loop: the waitFor calls work on any thread.
  QProcess process;
  process.setProcessChannelMode(QProcess::SeparateChannels);
  process.start(m_program, {QStringLiteral("-e"), script});
  if (!process.waitForStarted(-1)) {
    return ScriptResult{.success = false, .output = QString(), .error = process.errorString()};
  }
  process.closeWriteChannel();
  process.waitForFinished(-1);
  return ScriptResult{
      .success = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
      .output = decodeTrimmed(process.readAllStandardOutput()),
      .error = decodeTrimmed(process.readAllStandardError()),
  };
}

}  // namespace quillvane::app::platform
