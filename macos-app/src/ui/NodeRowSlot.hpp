// The place of one node's row in the node list. The row itself is built
// the first time the place is drawn, which happens only once it lies in the
// visible part of the scroll area, so a long list costs little to show.
// Until then the place keeps the height a row is expected to have.
#pragma once

#include <QWidget>

#include "model/ApiRecords.hpp"

namespace quillvane::app {

class AppViewModel;
class LanguageManager;
class NodeItemView;

class NodeRowSlot final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NodeRowSlot)

 public:
  NodeRowSlot(NodeInfo node, AppViewModel& vm, LanguageManager& lm, int expectedHeight, QWidget* parent = nullptr);

  const NodeInfo& node() const { return m_node; }
  // A reload hands the place the newer record of its node.
  void setNode(NodeInfo node);
  // The row, or null while it has not been drawn yet.
  NodeItemView* row() const { return m_row; }
  // Builds the row now (once).
  NodeItemView* build();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  NodeInfo m_node;
  AppViewModel& m_vm;
  LanguageManager& m_lm;
  NodeItemView* m_row = nullptr;
  bool m_buildQueued = false;
};

}  // namespace quillvane::app
