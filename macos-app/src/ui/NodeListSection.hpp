// The node list card of the home screen: a header with the title and a
// Refresh control, a divider, and then a spinner, the last load error, an
// empty-list message or one row per node.
#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

#include "model/ApiRecords.hpp"

class QLabel;
class QVBoxLayout;

namespace quillvane::app {

class ActivityIndicator;
class AppViewModel;
class LanguageManager;
class NodeItemView;
class NodeRowSlot;

// The four forms of the card's content.
enum class NodeListContent {
  loading,  // a load runs and there are no nodes to show yet
  error,    // the last load failed (rows of an earlier load are hidden)
  list,     // one row per node
  empty,    // no nodes, no load, no error
};

// The form to show; the first rule that holds wins: loading with no nodes,
// an error, nodes, else empty.
NodeListContent nodeListContent(bool nodesLoading, bool hasNodes, bool hasError);

// The header's Refresh control: a refresh arrow (or a small spinner while a
// load runs) and the word, all in the secondary text colour.
class RefreshControl final : public QAbstractButton {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(RefreshControl)

 public:
  explicit RefreshControl(QWidget* parent = nullptr);

  void setBusy(bool busy);
  bool isBusy() const { return m_busy; }
  ActivityIndicator* spinner() const { return m_spinner; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool m_busy = false;
  ActivityIndicator* m_spinner;
};

class NodeListSection final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(NodeListSection)

 public:
  NodeListSection(AppViewModel& vm, LanguageManager& lm, QWidget* parent = nullptr);

  NodeListContent shownContent() const { return m_shown; }
  QLabel* titleLabel() const { return m_title; }
  RefreshControl* refreshControl() const { return m_refresh; }
  QLabel* errorLabel() const { return m_error; }
  QLabel* emptyLabel() const { return m_empty; }
  // The places of the listed nodes in list order; each builds its row when
  // it is first drawn.
  const QList<NodeRowSlot*>& rowSlots() const { return m_slots; }
  // The rows built so far, in list order.
  QList<NodeItemView*> rows() const;
  int dividerCount() const;

 private:
  void redraw();
  void rebuildRows();
  // The height a row is expected to have before it is built.
  int expectedRowHeight();

  AppViewModel& m_vm;
  LanguageManager& m_lm;
  NodeListContent m_shown = NodeListContent::empty;
  QLabel* m_title;
  RefreshControl* m_refresh;
  QWidget* m_loadingForm;
  QWidget* m_errorForm;
  QLabel* m_error;
  QWidget* m_emptyForm;
  QLabel* m_empty;
  QWidget* m_listForm;
  QVBoxLayout* m_listLayout;
  // Places of the nodes now listed, kept by id so a reload reuses them.
  QList<NodeRowSlot*> m_slots;
  QList<QWidget*> m_dividers;
  int m_expectedRowHeight = 0;
};

}  // namespace quillvane::app
