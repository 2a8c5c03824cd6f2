#include "ui/NodeRowSlot.hpp"

#include <QMetaObject>
#include <QVBoxLayout>

#include "ui/NodeItemView.hpp"

namespace quillvane::app {

NodeRowSlot::NodeRowSlot(NodeInfo node, AppViewModel& vm, LanguageManager& lm, int expectedHeight, QWidget* parent)
    : QWidget(parent), m_node(std::move(node)), m_vm(vm), m_lm(lm) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setFixedHeight(expectedHeight);
}

void NodeRowSlot::setNode(NodeInfo node) {
  m_node = std::move(node);
  if (m_row != nullptr) m_row->setNode(m_node);
}

NodeItemView* NodeRowSlot::build() {
  if (m_row != nullptr) return m_row;
  m_row = new NodeItemView(m_node, m_vm, m_lm, this);
  setMinimumHeight(0);
  setMaximumHeight(QWIDGETSIZE_MAX);
  layout()->addWidget(m_row);
  m_row->show();
  return m_row;
}

void NodeRowSlot::paintEvent(QPaintEvent* /*event*/) {
  // Drawn means on screen. The row is added after the paint has finished:
  // a widget must not gain children while it is being painted.
  if (m_row != nullptr || m_buildQueued) return;
  m_buildQueued = true;
  QMetaObject::invokeMethod(this, [this] { build(); }, Qt::QueuedConnection);
}

}  // namespace quillvane::app
