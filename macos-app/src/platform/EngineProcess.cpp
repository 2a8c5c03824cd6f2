/*
 * launchEngine builds the child's argument and environment blocks, spawns the engine with
 * posix_spawn and wipes its copy of the secret, returning either the child's id or the spawn error
 * text. ChildReaper takes that id: each watch starts a thread that polls waitpid without blocking
 * until the child is reaped or m_stopping is raised. Later watch calls join the threads whose flag
 * says they are done, and the destructor joins the rest.
 */
#include "platform/EngineProcess.hpp"

#include <QFile>

#include <openssl/crypto.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace quillvane::app::platform {
namespace {

// Owns the spawn attributes and file actions for the length of one launch.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The environment block: the app's own entries but the secret's, then the
// secret. Each entry is a string of its own so it can be wiped afterwards.
std::vector<std::string> childEnvironment(const QByteArray& name, const QByteArray& value) {
  std::vector<std::string> entries;
  const std::string prefix = name.toStdString() + '=';
  // The prefix includes '=', so only the exact name is dropped: with name KEY, an inherited
  // KEY=old goes but KEYS=1 stays.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) entries.emplace_back(*entry);
  }
  std::string secret = prefix;
  secret.append(value.constData(), static_cast<size_t>(value.size()));
  // The secret goes last, which is where launchEngine looks for it to wipe it.
  entries.push_back(std::move(secret));
  return entries;
}

void wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
}

// True once `pid` has been reaped or is not a child to reap.
bool reaped(pid_t pid) {
  int status = 0;
  pid_t rc = 0;
  do {
    rc = ::waitpid(pid, &status, WNOHANG);
  } while (rc < 0 && errno == EINTR);
  // rc is the pid once the child was reaped and -1 (ECHILD) when the id is no child of this
  // process; both end the watch, and only 0, still running, keeps it going.
  return rc != 0;
}

}  // namespace

LaunchOutcome launchEngine(const EngineLaunch& launch) {
  SpawnSetup setup;
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal is reset to its default action and none is blocked in the child, whatever the app
  // set for itself; the flags set below are what make these attributes apply.
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (launch.outputFd >= 0) {
    posix_spawn_file_actions_adddup2(&setup.actions, launch.outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, launch.outputFd, STDERR_FILENO);
  }

  const QByteArray program = QFile::encodeName(launch.program);
  std::vector<QByteArray> argStore{program};
  for (const QString& arg : launch.arguments) argStore.push_back(arg.toUtf8());
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete, so no later push can move the bytes they
  // point to.
  for (QByteArray& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore = childEnvironment(launch.secretName, launch.secretValue);
  std::vector<char*> envp;
  for (std::string& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program.constData(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // Wiped before rc is looked at, so the secret is cleared on failure as well as on success.
  wipe(envStore.back());
  if (rc != 0) return LaunchOutcome{.pid = std::nullopt, .error = QString::fromLocal8Bit(std::strerror(rc))};
  return LaunchOutcome{.pid = static_cast<qint32>(pid), .error = QString()};
}

ChildReaper::~ChildReaper() {
  m_stopping = true;
  std::lock_guard lock(m_mutex);
  for (Watch& watch : m_watches) watch.thread.join();
}

void ChildReaper::watch(qint32 pid) {
  std::vector<Watch> finished;
  {
    std::lock_guard lock(m_mutex);
    // Finished watches are moved out under the lock and joined after it is released, so a join
    // never holds up other callers of watch.
    std::erase_if(m_watches, [&finished](Watch& watch) {
      if (!watch.done->load()) return false;
      finished.push_back(std::move(watch));
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_watches.push_back(Watch{
        .thread = std::thread([this, pid, done] { reap(pid, *done); }),
        .done = done,
    });
  }
  for (Watch& watch : finished) watch.thread.join();
}

void ChildReaper::reap(qint32 pid, std::atomic<bool>& done) {
  while (!m_stopping && !reaped(static_cast<pid_t>(pid))) std::this_thread::sleep_for(kPollPeriod);
  done = true;
}

}  // namespace quillvane::app::platform
