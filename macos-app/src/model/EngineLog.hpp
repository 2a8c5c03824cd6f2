// The engine log file as the app uses it: created for the engine's output,
// read back once a second, and searched for the engine's markers.
#pragma once

#include <QString>

namespace quillvane::app {

// The engine's line when the tunnel is up.
inline constexpr auto kTunnelUpMarker = "VPN 隧道已启动";
// Any of these before the tunnel-up line means the start failed.
inline constexpr const char* kFailureMarkers[] = {"失败", "Error", "error"};

enum class EngineLogVerdict {
  nothing,      // neither marker yet
  tunnelUp,     // the tunnel-up marker is there (wins over failure markers)
  startFailed,  // no tunnel-up marker, but a failure marker
};

// Examines the whole log text: the tunnel-up marker first, and only when it
// is absent the failure markers (case-sensitive, anywhere in the text).
EngineLogVerdict examineEngineLog(const QString& text);

// Replaces whatever is at `path` with a new empty file readable and writable
// by this user alone, never following a link. Returns the open descriptor
// (close-on-exec) or -1 when the file cannot be made ours.
int createEngineLog(const QString& path);

// The whole log as UTF-8 text. A missing or unreadable file, a link, or a
// file that is not this user's own counts as empty text, so a file planted
// by someone else can never steer the connection state.
QString readEngineLog(const QString& path);

}  // namespace quillvane::app
