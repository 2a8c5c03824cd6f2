/*
 * Reads the computer's pretty name from at most 64 KiB of /etc/machine-info and falls back on the
 * host name when the file is missing or names none.
 */
#include <QFile>
#include <QSysInfo>

#include "platform/DeviceName.hpp"

namespace quillvane::app::platform {
namespace {

// Where systemd-hostnamed keeps the pretty host name.
constexpr auto kMachineInfoPath = "/etc/machine-info";

// Strips one matching pair of single or double quotes. Only inside double quotes does a backslash
// take the next character literally, e.g. "a\"b" gives a"b; an unmatched quote stays.
QString unquote(QString value) {
  value = value.trimmed();
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first) {
      value = value.mid(1, value.size() - 2);
      if (first == QLatin1Char('"')) {
        QString out;
        for (qsizetype i = 0; i < value.size(); ++i) {
          if (value[i] == QLatin1Char('\\') && i + 1 < value.size()) ++i;
          out.append(value[i]);
        }
        value = out;
      }
    }
  }
  return value;
}

}  // namespace

std::optional<QString> prettyHostNameFromMachineInfo(const QByteArray& text) {
  std::optional<QString> name;
  // Every matching line overrides the earlier ones, so the last one wins, and an empty value
  // clears a name found before.
  for (const QByteArray& rawLine : text.split('\n')) {
    const QString line = QString::fromUtf8(rawLine).trimmed();
    if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) continue;
    // 16 is the length of "PRETTY_HOSTNAME=".
    const QString value = unquote(line.mid(16));
    name = value.isEmpty() ? std::nullopt : std::optional<QString>(value);
  }
  return name;
}

std::optional<QString> localizedHostName() {
  QFile file{QString::fromLatin1(kMachineInfoPath)};
  if (file.open(QIODevice::ReadOnly)) {
    if (auto pretty = prettyHostNameFromMachineInfo(file.read(64 * 1024))) return pretty;
  }
  const QString host = QSysInfo::machineHostName();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

}  // namespace quillvane::app::platform
