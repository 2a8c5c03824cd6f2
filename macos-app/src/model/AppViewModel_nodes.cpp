// Node list loading: the list, the tunnel's pre-shared key and the list's
// version, fetched through the token refresh; the selected node is kept by
// id across reloads.
#include <QPointer>

#include <qcoro/qcorotask.h>

#include "model/ApiService.hpp"
#include "model/AppViewModel.hpp"

namespace quillvane::app {
namespace {

// The default selection: the first node, in list order, that is online.
std::optional<NodeInfo> firstOnlineNode(const QList<NodeInfo>& nodes) {
  for (const NodeInfo& node : nodes) {
    if (node.isOnline()) return node;
  }
  return std::nullopt;
}

}  // namespace

void AppViewModel::loadNodes() {
  if (!m_accessToken) return;
  publish(m_nodesLoading, true);
  publish(m_nodesError, std::nullopt);
  // Neither checked against nor cancelling a load already under way.
  fetchNodes();
}

QCoro::Task<void> AppViewModel::fetchNodes() {
  QPointer<AppViewModel> self(this);
  // A retry after a token refresh sends the same version.
  const std::optional<QString> version = m_cachedNodeVersion;
  auto request = withTokenRefresh<NodesResponse>(
      [version](QString token) { return ApiService::getNodes(std::move(token), version); });
  const ApiResult<NodesResponse> reply = co_await request;
  if (!self) co_return;
  if (reply) {
    applyNodes(reply.value());
  } else if (!isNoSessionError(reply.error())) {
    publish(m_nodesError, reply.error().description);
  }
  // The no-session error means the session ended while the request ran (the
  // load started with one): no key, list or error of it comes back.
  publish(m_nodesLoading, false);
}

void AppViewModel::applyNodes(const NodesResponse& reply) {
  m_cachedNodeVersion = reply.version;
  publish(m_psk, reply.psk);
  // A cached reply, or one without a list, keeps the list and selection.
  if (reply.cached || !reply.nodes) return;
  const QList<NodeInfo>& nodes = *reply.nodes;
  publish(m_nodes, nodes);
  // The selected node stays as it is, old record and all, while its id is
  // still listed.
  if (m_selectedNode && nodes.contains(*m_selectedNode)) return;
  publish(m_selectedNode, firstOnlineNode(nodes));
}

}  // namespace quillvane::app
