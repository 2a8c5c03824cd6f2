// The latency probe of the view model: the mark while a node is probed and
// the result per node, both written on the GUI thread.
#include <limits>

#include "model/AppViewModel.hpp"
#include "model/GuiThread.hpp"
#include "model/LatencyProbe.hpp"

namespace quillvane::app {

void AppViewModel::pingNode(const NodeInfo& node) {
  // The test and the mark happen on the GUI thread, so two presses cannot
  // start two probes of one node.
  if (m_pingingNodes.value(node.id, false)) return;
  publishEntry(m_pingingNodes, node.id, true);

  if (node.port < 0 || node.port > std::numeric_limits<quint16>::max()) {
    // No TCP port can be made of it: failed at once.
    storePingResult(node.id, -1);
    return;
  }
  // The probe thread is joined before this object goes away, so `this`
  // outlives every delivery; the queued write checks it once more.
  m_latencyProbe->probe(node.host, static_cast<quint16>(node.port),
                        [self = QPointer<AppViewModel>(this), id = node.id](qint64 result) {
                          onGuiThread(self, [id, result](AppViewModel& vm) { vm.storePingResult(id, result); });
                        });
}

void AppViewModel::storePingResult(NodeId id, qint64 milliseconds) {
  publishEntry(m_pingResults, id, milliseconds);
  publishEntry(m_pingingNodes, id, false);
}

}  // namespace quillvane::app
