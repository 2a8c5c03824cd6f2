// Files the app keeps for itself next to the engine (its log, the record of
// the engine it launched, its instance lock): in a directory of this user's own that no one else
// may enter, never reached through a link, and read back only when this user
// owns them, so a file planted by someone else never steers the app.
#pragma once

#include <QByteArray>
#include <QString>

namespace quillvane::app {

// A private directory open for making files in, or why it cannot be used.
struct PrivateDirectory {
  int fd = -1;    // close-on-exec; the caller closes it
  QString error;  // set when fd is -1
};

// Makes `dir` (an absolute path) and the directories above it when they are
// missing (mode 0700), and requires `dir` to be a real directory of this
// user's own that no one else may enter.
PrivateDirectory openPrivateDirectory(const QString& dir);

// Creates `name` anew in the directory, replacing whatever is there and
// never following a link, readable and writable by this user alone. The
// descriptor (close-on-exec), or -1 with errno set.
int createPrivateFile(int dirFd, const QString& name);

// The whole file, at most `limit` bytes: empty when it is missing,
// unreadable, a link, or not a regular file of this user's own.
QByteArray readOwnFile(const QString& path, qint64 limit);

// Writes all of `bytes`; false with errno set when a write fails.
bool writeAll(int fd, const QByteArray& bytes);

// Thread-safe text of an errno value.
QString errnoText(int error);

}  // namespace quillvane::app
