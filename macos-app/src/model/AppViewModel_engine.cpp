// Engine control as the screens see it: the connect's refusals, and the
// engine controller's states and statuses published as the view model's
// connection properties.
#include "model/AppViewModel.hpp"

#include "i18n/StringTables.hpp"

namespace quillvane::app {

void AppViewModel::vpnConnect() {
  if (!m_selectedNode) {
    publish(m_vpnStatus, statusText(QStringLiteral("select_node_first")));
    return;
  }
  if (m_psk.isEmpty()) {
    publish(m_vpnStatus, statusText(QStringLiteral("psk_not_ready")));
    return;
  }
  const QString engine = binaryPath();
  if (engine.isEmpty()) {
    publish(m_vpnStatus, statusText(QStringLiteral("binary_not_found")));
    return;
  }
  m_engine->start(ConnectRequest{.engine = engine, .node = *m_selectedNode, .mode = routingMode(), .psk = m_psk.toUtf8()});
}

void AppViewModel::vpnDisconnect() { m_engine->stop(); }

void AppViewModel::showEngineState(EngineState state) {
  const bool connected = state == EngineState::connected;
  const bool loading = state == EngineState::preparing || state == EngineState::starting;
  if (m_isConnected != connected) publish(m_isConnected, connected);
  if (m_isVpnLoading != loading) publish(m_isVpnLoading, loading);
}

void AppViewModel::showEngineStatus(const QString& key, const QString& detail) {
  publish(m_vpnStatus, fillFormat(statusText(key), detail));
}

}  // namespace quillvane::app
