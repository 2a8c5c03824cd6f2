// The two smart-mode crash-recovery files the engine writes, and the file
// that names the engine holding the host. They live in a root-owned directory
// (not the shared temporary directory), so no other user can plant a script
// there that the app would then run as root, nor name an engine that keeps
// the app from cleaning up.
#pragma once

#include <QString>

#include <quillvane/build_config.hpp>

namespace quillvane::app::platform {

inline QString crashRecoveryDir() { return QString::fromUtf8(build::kRecoveryDir); }

// Removes the engine's CN routes; run as root after a smart-mode stop and at
// app start when present.
inline QString cleanupScriptPath() { return crashRecoveryDir() + QStringLiteral("/bc_smart_cleanup.sh"); }

// The gateway in use before the tunnel; nothing reads it.
inline QString gatewayFilePath() { return crashRecoveryDir() + QStringLiteral("/bc_smart_gw.txt"); }

// Names the engine that holds the host (EngineHoldingHost).
inline QString hostEngineFilePath() { return crashRecoveryDir() + QStringLiteral("/engine.pid"); }

}  // namespace quillvane::app::platform
