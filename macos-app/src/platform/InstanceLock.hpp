// The lock that makes one instance per user: the kernel's lock (flock) on a
// file held open for the life of the instance. It ends with the process,
// however that ends, and whatever the file holds, so a lock file left by a
// killed instance or a power loss, or one copied from another machine,
// never stops a launch.
#pragma once

#include <QString>

namespace quillvane::app::platform {

class InstanceLock {
 public:
  enum class Outcome {
    taken,     // this process holds the lock now
    held,      // another process holds it
    unusable,  // the file cannot be opened or locked (see error())
  };

  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Locks the file `name` in the directory `dirFd`, made when missing, unless
  // another process holds it; never waits. Once taken, the lock is held
  // until this object goes.
  Outcome tryTake(int dirFd, const QString& name);

  // Why the last attempt found the lock unusable.
  const QString& error() const { return m_error; }

 private:
  int m_fd = -1;
  QString m_error;
};

}  // namespace quillvane::app::platform
