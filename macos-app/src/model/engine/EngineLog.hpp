// The engine log file as the app uses it: created for the engine's output,
// read back once a second, and searched for the engine's markers.
#pragma once

#include <QString>

namespace quillvane::app {

// The engine's line when the tunnel is up.
inline constexpr auto kTunnelUpMarker = "VPN 隧道已启动";
// The engine's whole error when another engine already holds the host's
// routes and DNS: it ended before changing anything.
inline constexpr auto kHostHeldMarker = "另一个 quillvane-macos 正在接管本机的路由和 DNS";
// Any of these before the tunnel-up line means the start failed.
inline constexpr const char* kFailureMarkers[] = {"失败", "Error", "error"};
// The DNS proxy's warning that the upstream of one query it forwarded did
// not answer: its module and how its message begins. It is about one query
// of some program, not about the start, so its lines play no part in the
// judgement.
inline constexpr auto kProxyTarget = "quillvane_macos::dns_proxy";
inline constexpr auto kProxyForwardMessage = "DNS 转发失败（";
// Engine lines at these levels play no part in the judgement either: they
// tell the engine's work in detail, and at DEBUG the proxy names each query
// some program makes, whose name may hold any text, a marker included.
inline constexpr const char* kDetailLevels[] = {"DEBUG", "TRACE"};

enum class EngineLogVerdict {
  nothing,      // neither marker yet
  tunnelUp,     // the tunnel-up marker is there (wins over failure markers)
  hostHeld,     // no tunnel-up marker: another engine holds the host (wins over failure markers)
  startFailed,  // no tunnel-up marker, but a failure marker
};

// Examines the whole log text: the tunnel-up marker first, and only when it
// is absent the failure markers (case-sensitive, anywhere in the text).
// Engine lines at a detail level and the DNS proxy's forward warnings are
// left out; every other line counts, whatever wrote it.
EngineLogVerdict examineEngineLog(const QString& text);

// A new engine log open for the engine's output, or why it could not be made.
struct EngineLogFile {
  int fd = -1;    // close-on-exec; the caller closes it
  QString error;  // set when fd is -1
};

// Makes the log's directory when it is missing (mode 0700) and requires it to
// be a real directory of this user's own that no one else may enter; then
// replaces whatever is at `path` in it with a new empty file readable and
// writable by this user alone, never following a link.
EngineLogFile createEngineLog(const QString& path);

// The whole log as UTF-8 text. A missing or unreadable file, a link, or a
// file that is not this user's own counts as empty text, so a file planted
// by someone else can never steer the connection state.
QString readEngineLog(const QString& path);

}  // namespace quillvane::app
