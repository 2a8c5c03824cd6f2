// The files the app shares with the engine: the engine log it creates and
// watches and the record of the engine it launched (both in the app's state
// directory, private to the user, which outlives the session), the stale
// process-id file it deletes, the engine's two smart-mode crash-recovery
// files, and the file naming the engine that holds the host.
#pragma once

#include <QString>

#include "platform/AppStateDir.hpp"
#include "platform/CrashRecoveryFiles.hpp"

namespace quillvane::app {

struct EngineFiles {
  QString logFile;        // the engine's standard output and error, in a directory of the user's own
  QString pidFile;        // left by older versions; deleted before each connect
  QString cleanupScript;  // removes the engine's CN routes; run as root
  QString gatewayFile;    // the gateway before the tunnel; never read
  QString engineRecord = {};  // the engine launched, for the app's next start; empty: none kept
  QString hostEngineFile = {};  // names the engine that holds the host; empty: none looked for

  static EngineFiles standard() {
    // No known home: no log can be kept (a connect says so) and no record.
    const QString state = platform::appStateDirectory();
    const auto inState = [&state](const char* name) {
      return state.isEmpty() ? QString() : state + QLatin1Char('/') + QLatin1String(name);
    };
    return EngineFiles{
        .logFile = inState("bc.log"),
        .pidFile = QStringLiteral("/tmp/bc.pid"),
        .cleanupScript = platform::cleanupScriptPath(),
        .gatewayFile = platform::gatewayFilePath(),
        .engineRecord = inState("engine.json"),
        .hostEngineFile = platform::hostEngineFilePath(),
    };
  }
};

}  // namespace quillvane::app
