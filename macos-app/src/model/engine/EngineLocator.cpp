/*
 * Finds the engine program by building an ordered list of places from a snapshot of this process's
 * settings, first argument and directories. It then drops the working-directory places that fail a
 * root-only check and takes the first place that is a file this user may execute. findEngineBinary
 * chains currentEngineSearchPlaces, usableEngineCandidates and firstExecutableFile, so each call
 * looks afresh.
 */
#include "model/engine/EngineLocator.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <unistd.h>

#include "platform/RootOnlyPath.hpp"

namespace quillvane::app {
namespace {
const QString kEngineName = QStringLiteral("quillvane-macos");

// The parent's dist comes first, then the current directory's own; usableEngineCandidates rebuilds
// these same strings to remove them.
QStringList workingDirCandidates(const QString& currentDir) {
  return {currentDir + QStringLiteral("/../dist/macos/") + kEngineName,
          currentDir + QStringLiteral("/dist/macos/") + kEngineName};
}
}  // namespace

QStringList engineCandidates(const EngineSearchPlaces& places) {
  QStringList candidates;
  candidates << places.configuredPath;
  if (!places.programPath.isEmpty()) {
    // Beside the app's own program: a first argument of /Applications/Q.app/Contents/MacOS/Q gives
    // /Applications/Q.app/Contents/MacOS/quillvane-macos.
    candidates << QFileInfo(places.programPath).path() + QLatin1Char('/') + kEngineName;
  }
  candidates << workingDirCandidates(places.currentDir)
             << places.homeDir + QStringLiteral("/Library/Application Support/Quillvane/") + kEngineName
             << QStringLiteral("/usr/local/bin/") + kEngineName;
  // Only an unset configured path can be empty here; every other entry always has text.
  candidates.removeAll(QString());
  return candidates;
}

QStringList usableEngineCandidates(const EngineSearchPlaces& places) {
  QStringList candidates = engineCandidates(places);
  for (const QString& candidate : workingDirCandidates(places.currentDir)) {
    // removeAll drops every equal entry, so a configured path spelled the same as a failing
    // working-directory place goes too.
    if (!platform::rootOnlyPathProblem(candidate).isEmpty()) candidates.removeAll(candidate);
  }
  return candidates;
}

QString firstExecutableFile(const QStringList& candidates) {
  for (const QString& candidate : candidates) {
    // access() asks the kernel whether this user may execute it, which is
    // what matters, rather than reading permission bits ourselves.
    if (QFileInfo(candidate).isFile() && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0) {
      return candidate;
    }
  }
  return QString();
}

EngineSearchPlaces currentEngineSearchPlaces() {
  const QStringList arguments = QCoreApplication::arguments();
  return EngineSearchPlaces{
      .configuredPath = QSettings().value(QLatin1String(kBinaryPathSettingsKey)).toString(),
      .programPath = arguments.isEmpty() ? QString() : arguments.first(),
      .currentDir = QDir::currentPath(),
      .homeDir = QDir::homePath(),
  };
}

QString findEngineBinary() { return firstExecutableFile(usableEngineCandidates(currentEngineSearchPlaces())); }

}  // namespace quillvane::app
