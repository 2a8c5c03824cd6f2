// A loopback port that nobody listens on, for tests of refused connections.
#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace quillvane::app::test {

// Bound, then released: nothing listens there until someone binds it again.
// 0 when no port could be bound.
inline quint16 closedPort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost)) return 0;
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

}  // namespace quillvane::app::test
