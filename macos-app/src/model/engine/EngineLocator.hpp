// Where the app looks for the engine program `quillvane-macos`.
#pragma once

#include <QString>
#include <QStringList>

namespace quillvane::app {

// Settings key of a hand-set engine path that wins over every other place.
inline constexpr const char* kBinaryPathSettingsKey = "quillvaneBinaryPath";

// The inputs of the search, gathered once so tests can supply their own.
struct EngineSearchPlaces {
  QString configuredPath;  // "quillvaneBinaryPath", empty when not set
  QString programPath;     // the app's first process argument
  QString currentDir;      // the process's current directory
  QString homeDir;         // the user's home directory
};

// The places in the order they are tried, empty ones left out.
QStringList engineCandidates(const EngineSearchPlaces& places);

// engineCandidates without the working-directory ones that anyone but root
// could have put there: started from a shared directory such as /tmp, the
// app must not pick up a file another user planted.
QStringList usableEngineCandidates(const EngineSearchPlaces& places);

// The first candidate that is a file the current user may execute, or the
// empty text.
QString firstExecutableFile(const QStringList& candidates);

// The places of this process right now.
EngineSearchPlaces currentEngineSearchPlaces();

// The engine program to set up and start, or the empty text when none of
// the places holds one. Looked up afresh on every call.
QString findEngineBinary();

}  // namespace quillvane::app
