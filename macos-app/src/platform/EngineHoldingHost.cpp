#include "platform/EngineHoldingHost.hpp"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace quillvane::app::platform {
namespace {

// Far more than "<pid> <start time>\n" ever takes.
constexpr qsizetype kMaxSize = 128;

// The file's text, read through one descriptor that was checked: no link
// followed, a regular file of root's that only root may write.
std::optional<QByteArray> readRootFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<QByteArray> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0 &&
      (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
    QByteArray bytes(kMaxSize, '\0');
    const ssize_t n = ::read(fd, bytes.data(), static_cast<size_t>(bytes.size()));
    if (n > 0 && n < kMaxSize) text = bytes.left(n);
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<KnownProcess> engineHoldingHost(const QString& file) {
  if (file.isEmpty()) return std::nullopt;
  const std::optional<QByteArray> text = readRootFile(file);
  if (!text || !text->endsWith('\n')) return std::nullopt;
  const QList<QByteArray> fields = text->trimmed().split(' ');
  if (fields.size() != 2) return std::nullopt;
  bool pidRead = false;
  bool startRead = false;
  const qint32 pid = fields[0].toInt(&pidRead);
  const quint64 startTime = fields[1].toULongLong(&startRead);
  if (!pidRead || !startRead || pid <= 0) return std::nullopt;
  // Only root could have written the file, so its id and start time are
  // enough: the engine may run under any file name (a link, a copy).
  const std::optional<ProcessIdentity> process = identifyProcess(pid);
  if (!process || process->startTime != startTime) return std::nullopt;
  return KnownProcess{.pid = pid, .startTime = startTime, .program = process->name};
}

}  // namespace quillvane::app::platform
