// One row of the node list: the flag with a selection mark, the name with
// an offline badge, the load bar with its percentage, the last latency and a
// button that probes it. A click anywhere on the row selects the node; a
// click on the probe button probes without selecting.
#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

#include "model/ApiRecords.hpp"

class QLabel;

namespace quillvane::app {

class ActivityIndicator;
class AppViewModel;
class LanguageManager;
class PillLabel;

// Load colour: 49 % or less (negative included) clrConnected, 50-74
// clrWarning, 75 or more clrError.
QColor loadColour(qint64 loadPercent);
// Latency colour: -1 (failed) clrError, under 100 ms clrConnected, 100-199
// clrWarning, 200 or more clrError.
QColor pingColour(qint64 milliseconds);

class NodeItemView final : public QAbstractButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NodeItemView)

 public:
  static constexpr int kFlagCellWidth = 36;
  static constexpr int kLoadBarWidth = 80;

  NodeItemView(NodeInfo node, AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  const NodeInfo& node() const { return m_node; }
  // The list hands a row the newer record of its node after a reload.
  void setNode(NodeInfo node);

  // ---- derived from the view model at every drawing ----
  bool isSelected() const;
  std::optional<qint64> pingMs() const;
  bool isPinging() const;

  QLabel* nameLabel() const { return m_name; }
  PillLabel* offlineBadge() const { return m_offline; }
  QWidget* loadBar() const;
  QColor loadBarColour() const;
  QLabel* loadText() const { return m_loadText; }
  PillLabel* latencyLabel() const { return m_latency; }
  QAbstractButton* pingButton() const;
  // The spinner the probe button shows while its node is probed.
  ActivityIndicator* pingSpinner() const;
  // The selection tint behind the row, transparent when unselected.
  QColor background() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  class FlagCell;
  class LoadBar;
  class PingButton;

  void redraw();

  NodeInfo m_node;
  AppViewModel& m_vm;
  LanguageManager& m_lm;
  FlagCell* m_flag;
  QLabel* m_name;
  PillLabel* m_offline;
  LoadBar* m_loadBar;
  QLabel* m_loadText;
  PillLabel* m_latency;
  PingButton* m_pingButton;
};

}  // namespace quillvane::app
