// The two smart-mode crash-recovery files the engine writes. They live in a
// root-owned directory (not the shared temporary directory), so no other
// user can plant a script there that the app would then run as root.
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

}  // namespace quillvane::app::platform
