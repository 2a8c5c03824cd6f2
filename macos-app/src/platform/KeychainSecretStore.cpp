/*
 * Each operation builds a QtKeychain job on the stack for service_ and the item's name, runs it
 * through runToCompletion, and turns the job's error into the SecretStore result, logging every
 * failure except a missing entry on read or remove.
 */
#include "platform/KeychainSecretStore.hpp"

#include <QEventLoop>
#include <QtDebug>

#include <qt6keychain/keychain.h>

namespace quillvane::app::platform {
namespace {

// The session's callers are synchronous; QtKeychain's jobs are not. Each job
// runs in a local event loop until it reports back.
void runToCompletion(QKeychain::Job& job) {
  // The job lives on the caller's stack, so it must not delete itself once it has finished.
  job.setAutoDelete(false);
  job.setInsecureFallback(false);
  QEventLoop loop;
  // Connected before start, so a job that finishes at once still ends the loop.
  QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  job.start();
  // User input events are not handled inside this loop while the job runs.
  loop.exec(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(QString serviceName) : service_(std::move(serviceName)) {}

std::optional<QString> KeychainSecretStore::read(const QString& name) {
  QKeychain::ReadPasswordJob job(service_);
  job.setKey(name);
  runToCompletion(job);
  if (job.error() == QKeychain::NoError) return job.textData();
  if (job.error() != QKeychain::EntryNotFound) {
    qWarning("Secure store: cannot read %s: %s", qPrintable(name), qPrintable(job.errorString()));
  }
  return std::nullopt;
}

bool KeychainSecretStore::write(const QString& name, const QString& secret) {
  QKeychain::WritePasswordJob job(service_);
  job.setKey(name);
  job.setTextData(secret);
  runToCompletion(job);
  if (job.error() == QKeychain::NoError) return true;
  qWarning("Secure store: cannot write %s: %s", qPrintable(name), qPrintable(job.errorString()));
  return false;
}

bool KeychainSecretStore::remove(const QString& name) {
  QKeychain::DeletePasswordJob job(service_);
  job.setKey(name);
  runToCompletion(job);
  // A missing entry counts as removed, so removing twice succeeds.
  if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound) return true;
  qWarning("Secure store: cannot remove %s: %s", qPrintable(name), qPrintable(job.errorString()));
  return false;
}

std::unique_ptr<SecretStore> makeSystemSecretStore(const QString& serviceName) {
  return std::make_unique<KeychainSecretStore>(serviceName);
}

}  // namespace quillvane::app::platform
