// A row of equal segments of which exactly one is selected, like a set of
// radio buttons drawn as one control. Clicking a segment, or pressing
// Left/Right while it has focus, chooses it.
#pragma once

#include <QStringList>
#include <QWidget>

namespace quillvane::app {

class SegmentedControl final : public QWidget {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(SegmentedControl)

 public:
  static constexpr int kHeight = 28;

  explicit SegmentedControl(int segments, QWidget* parent = nullptr);

  int count() const { return static_cast<int>(m_titles.size()); }
  QString title(int index) const { return m_titles.value(index); }
  void setTitle(int index, const QString& title);
  int selectedIndex() const { return m_selected; }
  // Shows `index` as selected without telling anyone.
  void setSelectedIndex(int index);
  // The area of segment `index`, in this widget's coordinates.
  QRect segmentRect(int index) const;

  QSize sizeHint() const override;

 signals:
  // A user chose segment `index` (also when it was selected already).
  void segmentChosen(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void choose(int index);

  QStringList m_titles;
  int m_selected = 0;
};

}  // namespace quillvane::app
