/*
 * Builds the engine's host:port server text and its argument list for a node and routing mode, and
 * cuts the host back out of that text for the server route.
 */
#include "model/engine/EngineCommandLine.hpp"

namespace quillvane::app {

QString engineServerText(const NodeInfo& node) { return node.host + QLatin1Char(':') + QString::number(node.port); }

QStringList engineArguments(const QString& serverText, const QString& serverName, RoutingMode mode) {
  return {
      QStringLiteral("--server-addr"),
      serverText,
      QStringLiteral("--sni"),
      serverName,
      engineOption(mode),
  };
}

QString serverIpText(const QString& serverText) { return serverText.section(QLatin1Char(':'), 0, 0); }

}  // namespace quillvane::app
