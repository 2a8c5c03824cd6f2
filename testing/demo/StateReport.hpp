// Prints the view model's state as it changes, one line per property that
// changed, with the time since the start: what the demo shows on a machine
// without a window. The key is never printed, only whether it is there.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include <cstdio>

namespace quillvane::app {
class AppViewModel;
}

namespace quillvane::demo {

class StateReport final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(StateReport)

 public:
  // Starts listening; the first report lists every property.
  StateReport(const app::AppViewModel& vm, std::FILE* out);

  // A line of the demo's own, on the same clock.
  void note(const QString& text);

 private:
  void report();

  const app::AppViewModel& m_vm;
  std::FILE* m_out;
  QElapsedTimer m_clock;
  QStringList m_last;  // "name: value" per property, in a fixed order
};

// "name: value" for each reported property, in a fixed order.
QStringList describeState(const app::AppViewModel& vm);

}  // namespace quillvane::demo
