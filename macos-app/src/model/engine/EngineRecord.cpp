/*
 * Keeps the record of the launched engine as one compact JSON object in a private directory. It is
 * saved through a draft renamed over the record, and loaded under a size cap. It is accepted only
 * with a node, a routing mode, a numeric start time and a positive id. forgetEngineRecord deletes
 * it only when it names the given id or cannot be read as a record.
 */
#include "model/engine/EngineRecord.hpp"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "model/engine/PrivateFiles.hpp"

namespace quillvane::app {
namespace {

// A record is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxRecordSize = 64 * 1024;

QByteArray recordText(const EngineRecord& record) {
  const QJsonObject json{{"pid", record.pid},
                         // As text: a JSON number keeps 53 bits only.
                         {"startTime", QString::number(record.startTime)},
                         {"program", record.program},
                         {"serverIp", record.serverIp},
                         {"routingMode", rawValue(record.mode)},
                         {"node", record.node.toJson()}};
  return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

std::optional<EngineRecord> parseRecord(const QByteArray& text) {
  // Text that is not a JSON object yields an empty object, whose missing pid reads as 0 and is
  // refused below.
  const QJsonObject json = QJsonDocument::fromJson(text).object();
  auto node = NodeInfo::fromJson(json.value(QStringLiteral("node")));
  const auto mode = routingModeFromRaw(json.value(QStringLiteral("routingMode")).toString());
  bool number = false;
  const quint64 startTime = json.value(QStringLiteral("startTime")).toString().toULongLong(&number);
  const qint32 pid = json.value(QStringLiteral("pid")).toInt();
  // program and serverIp are not checked; missing ones become empty text.
  if (!node || !mode || !number || pid <= 0) return std::nullopt;
  return EngineRecord{.pid = pid,
                      .startTime = startTime,
                      .program = json.value(QStringLiteral("program")).toString(),
                      .serverIp = json.value(QStringLiteral("serverIp")).toString(),
                      .mode = *mode,
                      .node = std::move(node).value()};
}

}  // namespace

QString saveEngineRecord(const QString& path, const EngineRecord& record) {
  const QFileInfo where(path);
  const PrivateDirectory directory = openPrivateDirectory(where.path());
  if (directory.fd < 0) return directory.error;
  // Beside it first, then renamed over it: a reader never sees half a record.
  const QString draft = QStringLiteral(".") + where.fileName() + QStringLiteral(".new");
  const int fd = createPrivateFile(directory.fd, draft);
  QString problem;
  if (fd < 0) {
    problem = errnoText(errno);
  } else {
    const bool written = writeAll(fd, recordText(record));
    // errno is saved before close can change it; a write error wins over a close error.
    const int writeError = errno;
    if (::close(fd) != 0 && written) problem = errnoText(errno);
    if (!written) problem = errnoText(writeError);
  }
  const QByteArray draft8 = QFile::encodeName(draft);
  if (problem.isEmpty() &&
      ::renameat(directory.fd, draft8.constData(), directory.fd, QFile::encodeName(where.fileName()).constData()) != 0) {
    problem = errnoText(errno);
  }
  // On any failure the draft name is unlinked, so a half-written draft does not stay beside the
  // record.
  if (!problem.isEmpty()) ::unlinkat(directory.fd, draft8.constData(), 0);
  ::close(directory.fd);
  // Empty text means the record was saved.
  return problem;
}

std::optional<EngineRecord> loadEngineRecord(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  return parseRecord(readOwnFile(path, kMaxRecordSize));
}

void forgetEngineRecord(const QString& path, qint32 pid) {
  if (path.isEmpty()) return;
  // A record for id 4242 survives forgetEngineRecord(path, 5000) but goes with
  // forgetEngineRecord(path, 4242).
  const std::optional<EngineRecord> record = loadEngineRecord(path);
  // A damaged record names nothing that could be taken back: it goes too.
  if (!record || record->pid == pid) QFile::remove(path);
}

}  // namespace quillvane::app
