// The engine's command line for one node and routing mode. The key is never
// part of it: it travels in the environment.
#pragma once

#include <QString>
#include <QStringList>

#include "model/ApiRecords.hpp"
#include "model/RoutingMode.hpp"

namespace quillvane::app {

// The environment variable that carries the tunnel's pre-shared key.
inline constexpr auto kPskEnvironmentVariable = "BRINDLECAP_PSK";

// "<host>:<port>", the port in decimal.
QString engineServerText(const NodeInfo& node);

// --server-addr <host:port> --sni <sni or host> --route-all|--smart
QStringList engineArguments(const QString& serverText, const QString& serverName, RoutingMode mode);

// The server text up to its first ":" (the whole text when it has none):
// the destination of the server route the engine adds.
QString serverIpText(const QString& serverText);

}  // namespace quillvane::app
