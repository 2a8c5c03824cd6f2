/*
 * Builds the node list card and keeps it in step with the view model. On each redraw it translates
 * the header again, sets the Refresh busy state, picks one of four content forms and makes that
 * form's widget the only one visible. For the list form it matches NodeRowSlot places to the view
 * model's nodes by id, reuses places (and any rows already built) across reloads, and puts
 * dividers between them. New places take a row height measured once on a throwaway NodeItemView,
 * so unbuilt rows take the same space as built ones. RefreshControl is the header button that
 * starts a load.
 */
#include "ui/NodeListSection.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QtMath>

#include <limits>

#include "i18n/LanguageManager.hpp"
#include "i18n/StringTables.hpp"
#include "model/AppViewModel.hpp"
#include "ui/ActivityIndicator.hpp"
#include "ui/NodeItemView.hpp"
#include "ui/NodeRowSlot.hpp"
#include "ui/Symbols.hpp"
#include "ui/Theme.hpp"
#include "ui/ViewSupport.hpp"

namespace quillvane::app {

namespace {

constexpr qreal kRefreshSymbolPoints = 12.0;
constexpr qreal kRefreshTextPoints = 12.0;
// While busy, 14 points are reserved for the spinner. sizeHint and paintEvent both use this value,
// so the measured size and the drawing agree.
constexpr int kRefreshSpinnerFrame = 14;
constexpr int kRefreshSpacing = 4;
// A small spinner is half the regular one; the Refresh control shows it at 0.7.
constexpr qreal kRefreshSpinnerScale = 0.5 * 0.7;
// Dividers between rows start 16 in, matching the row's left margin; the divider under the header
// uses 0.
constexpr int kRowDividerInset = 16;

// A one-point line across its width, after an inset on the left.
class Divider final : public QWidget {
 public:
  Divider(int leftInset, QWidget* parent) : QWidget(parent), m_inset(leftInset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setObjectName(QStringLiteral("divider"));
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    // For example, at width 300 with inset 16 the line is 284 wide.
    QPainter(this).fillRect(QRect(m_inset, 0, width() - m_inset, height()), clrBgCardBorder());
  }

 private:
  int m_inset;
};

// A wrapping text inset 16 on all sides; the inset is the box's.
QLabel* paddedText(qreal points, const QColor& colour, QWidget* box) {
  // The layout is installed on the box, so the inset belongs to the box. Word wrap lets a long
  // error text grow taller instead of wider.
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(16, 16, 16, 16);
  QLabel* label = textLabel(points, QFont::Normal, colour, box);
  label->setWordWrap(true);
  layout->addWidget(label);
  return label;
}

}  // namespace

NodeListContent nodeListContent(bool nodesLoading, bool hasNodes, bool hasError) {
  // Because a load only wins when there are no nodes, a refresh leaves the old rows visible:
  // (true, true, false) gives list, and (false, true, true) gives error.
  if (nodesLoading && !hasNodes) return NodeListContent::loading;
  if (hasError) return NodeListContent::error;
  if (hasNodes) return NodeListContent::list;
  return NodeListContent::empty;
}

// ---- RefreshControl ----

RefreshControl::RefreshControl(QWidget* parent)
    : QAbstractButton(parent), m_spinner(new ActivityIndicator(kRefreshSpinnerScale, clrTextSecondary(), this)) {
  setObjectName(QStringLiteral("refreshControl"));
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setFont(systemFont(kRefreshTextPoints));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The spinner stays hidden until setBusy(true).
  m_spinner->hide();
}

void RefreshControl::setBusy(bool busy) {
  m_busy = busy;
  // The control is disabled while a load runs. updateGeometry is needed because the lead width
  // switches between the symbol side and 14, which changes sizeHint.
  setEnabled(!busy);
  m_spinner->setVisible(busy);
  updateGeometry();
  update();
}

QSize RefreshControl::sizeHint() const {
  // Width is lead + 4 + text advance, and height is the larger of lead and line height, both
  // rounded up; a lead of 14 with text of 50.3 gives width 69.
  const qreal lead = m_busy ? kRefreshSpinnerFrame : symbolSide(kRefreshSymbolPoints);
  const QFontMetricsF metrics(font());
  return {qCeil(lead + kRefreshSpacing + metrics.horizontalAdvance(text())),
          qCeil(std::max(lead, metrics.height()))};
}

void RefreshControl::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const qreal lead = m_busy ? kRefreshSpinnerFrame : symbolSide(kRefreshSymbolPoints);
  const QRectF leadBox(0, (height() - lead) / 2.0, lead, lead);
  if (m_busy) {
    // The spinner is a child widget, so it is not painted here. Painting only re-centres it in the
    // lead box, so it follows the current height.
    m_spinner->move(qRound(leadBox.center().x() - m_spinner->width() / 2.0),
                    qRound(leadBox.center().y() - m_spinner->height() / 2.0));
  } else {
    drawSymbol(painter, Symbol::arrowClockwise, leadBox, clrTextSecondary());
  }
  painter.setPen(clrTextSecondary());
  painter.setFont(font());
  painter.drawText(QRectF(lead + kRefreshSpacing, 0, width() - lead - kRefreshSpacing, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- NodeListSection ----

NodeListSection::NodeListSection(AppViewModel& vm, LanguageManager& lm, QWidget* parent)
    : QWidget(parent), m_vm(vm), m_lm(lm) {
  setObjectName(QStringLiteral("NodeListSection"));
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout();
  header->setContentsMargins(16, 12, 16, 12);
  m_title = textLabel(15.0, QFont::DemiBold, clrTextPrimary(), content);
  m_title->setObjectName(QStringLiteral("nodeListTitle"));
  header->addWidget(m_title, 0, Qt::AlignVCenter);
  header->addStretch(1);
  m_refresh = new RefreshControl(content);
  // The click only asks the view model to load; the busy state returns through redraw.
  connect(m_refresh, &QAbstractButton::clicked, this, [this] { m_vm.loadNodes(); });
  header->addWidget(m_refresh, 0, Qt::AlignVCenter);
  column->addLayout(header);
  column->addWidget(new Divider(0, content));

  // The four form widgets sit in one column, and redraw makes exactly one of them visible.
  m_loadingForm = new QWidget(content);
  auto* loadingRow = new QHBoxLayout(m_loadingForm);
  loadingRow->setContentsMargins(0, 24, 0, 24);
  loadingRow->addStretch(1);
  loadingRow->addWidget(new ActivityIndicator(1.0, clrTextSecondary(), m_loadingForm));
  loadingRow->addStretch(1);
  column->addWidget(m_loadingForm);

  m_errorForm = new QWidget(content);
  m_error = paddedText(13.0, clrError(), m_errorForm);
  m_error->setObjectName(QStringLiteral("nodesError"));
  column->addWidget(m_errorForm);
  m_emptyForm = new QWidget(content);
  m_empty = paddedText(13.0, clrTextSecondary(), m_emptyForm);
  m_empty->setObjectName(QStringLiteral("noNodes"));
  column->addWidget(m_emptyForm);

  m_listForm = new QWidget(content);
  m_listLayout = new QVBoxLayout(m_listForm);
  m_listLayout->setContentsMargins(0, 0, 0, 0);
  m_listLayout->setSpacing(0);
  column->addWidget(m_listForm);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // content has no parent until it is handed to cardStyle, whose result is the outer layout's only
  // item.
  outer->addWidget(cardStyle(content, this));

  // Redraw is handed to redrawOnChange with both stores, then run once to fill the card.
  redrawOnChange(*this, &m_vm, &m_lm, [this] { redraw(); });
  redraw();
}

QList<NodeItemView*> NodeListSection::rows() const {
  QList<NodeItemView*> built;
  for (NodeRowSlot* slot : m_slots) {
    // Places that have not been drawn have no row and are skipped, so this list can be shorter
    // than rowSlots.
    if (slot->row() != nullptr) built.append(slot->row());
  }
  return built;
}

int NodeListSection::dividerCount() const { return static_cast<int>(m_dividers.size()); }

void NodeListSection::redraw() {
  m_title->setText(m_lm.t(QStringLiteral("select_node")));
  m_refresh->setText(m_lm.t(QStringLiteral("refresh_nodes")));
  m_refresh->setBusy(m_vm.nodesLoading());

  const auto& error = m_vm.nodesError();
  m_shown = nodeListContent(m_vm.nodesLoading(), !m_vm.nodes().isEmpty(), error.has_value());
  // The error text is filled only when an error exists; otherwise the label keeps its old text
  // inside its hidden form.
  if (error) m_error->setText(fillFormat(m_lm.t(QStringLiteral("nodes_load_failed")), *error));
  m_empty->setText(m_lm.t(QStringLiteral("no_nodes_available")));
  // Rows are reconciled only in the list form; in the other forms the places stay as they are,
  // hidden along with m_listForm.
  if (m_shown == NodeListContent::list) rebuildRows();

  m_loadingForm->setVisible(m_shown == NodeListContent::loading);
  m_errorForm->setVisible(m_shown == NodeListContent::error);
  m_emptyForm->setVisible(m_shown == NodeListContent::empty);
  m_listForm->setVisible(m_shown == NodeListContent::list);
}

void NodeListSection::rebuildRows() {
  const QList<NodeInfo>& nodes = m_vm.nodes();
  bool sameIds = nodes.size() == m_slots.size();
  // This is the fast path: the same ids in the same order only update the records, with no change
  // to the layout.
  for (qsizetype i = 0; sameIds && i < nodes.size(); ++i) sameIds = nodes[i].id == m_slots[i]->node().id;
  if (sameIds) {
    // Same nodes in the same order: the rows take the newer records.
    for (qsizetype i = 0; i < nodes.size(); ++i) m_slots[i]->setNode(nodes[i]);
    return;
  }

  // Keep the place (and row) of every node still listed, matched by id;
  // places of nodes that left the list go.
  QHash<qint64, NodeRowSlot*> previous;
  // Hiding removes the widget from view at once; deleteLater puts off destruction until control
  // returns to the event loop.
  const auto drop = [](QWidget* widget) {
    widget->hide();
    widget->deleteLater();
  };
  for (NodeRowSlot* slot : std::as_const(m_slots)) {
    // When two current places share an id, only the first is kept for reuse and the others are
    // dropped.
    if (previous.contains(slot->node().id)) {
      drop(slot);
    } else {
      previous.insert(slot->node().id, slot);
    }
  }
  for (QWidget* divider : std::as_const(m_dividers)) drop(divider);
  m_slots.clear();
  m_dividers.clear();
  while (m_listLayout->count() > 0) delete m_listLayout->takeAt(0);

  const qint64 lastId = nodes.isEmpty() ? 0 : nodes.constLast().id;
  for (const NodeInfo& node : nodes) {
    // take removes the entry, so a repeated id in the new list gets a fresh place, and whatever
    // remains in previous is no longer listed.
    NodeRowSlot* slot = previous.take(node.id);
    if (slot != nullptr) {
      slot->setNode(node);
    } else {
      // A new place starts at the expected row height until it is drawn and builds its row.
      slot = new NodeRowSlot(node, m_vm, m_lm, expectedRowHeight(), m_listForm);
    }
    m_listLayout->addWidget(slot);
    m_slots.append(slot);
    // No divider after the last node (nor after any node sharing its id).
    if (node.id != lastId) {
      auto* divider = new Divider(kRowDividerInset, m_listForm);
      m_listLayout->addWidget(divider);
      m_dividers.append(divider);
    }
  }
  // Places whose nodes left the list are hidden and deleted later.
  for (NodeRowSlot* gone : std::as_const(previous)) drop(gone);
}

int NodeListSection::expectedRowHeight() {
  // 0 means not yet measured; after the first call the cached height is returned.
  if (m_expectedRowHeight == 0) {
    // Measured once on a row of a sample node without a latency result.
    NodeInfo sample;
    // The sample takes the lowest possible id, so the view model's per-id selection and latency
    // lookups are expected to find nothing and the row is measured without a latency pill.
    sample.id = std::numeric_limits<qint64>::min();
    sample.name = QStringLiteral("M");
    sample.status = QStringLiteral("ONLINE");
    // The probe row is built on the stack with no parent and is destroyed when this block ends.
    NodeItemView probe(sample, m_vm, m_lm);
    m_expectedRowHeight = probe.sizeHint().height();
  }
  return m_expectedRowHeight;
}

}  // namespace quillvane::app
