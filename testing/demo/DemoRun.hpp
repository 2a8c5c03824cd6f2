// The demo's steps against the app's view model: sign in, load the node
// list, choose and probe the node, connect, run the traffic check while
// connected, disconnect. Each step starts with one operation of the view
// model, as a screen would call it, and ends when the view model shows its
// outcome; every step has a time limit, so the run always ends.
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>
#include <vector>

namespace quillvane::app {
class AppViewModel;
}

namespace quillvane::demo {

class StateReport;

struct DemoOptions {
  QString email;
  QString password;
  QStringList trafficCommand;  // run while connected; empty: none
  // With a window: signs in the way a user does, on the login screen; false
  // when the screen offers no way to, and the view model is asked directly.
  std::function<bool(const QString& email, const QString& password)> signInOnScreen;
  // With a window: presses a button of that object name on the app's
  // screens; where it was pressed, or nothing when there was none to press.
  std::function<std::optional<QString>(const QString& objectName)> pressButton;
  // Saves a picture of the window under the given name; empty: no window.
  std::function<void(const QString& name)> screenshot;
  // With a window: how long each outcome stays on show before the next step.
  int pauseMs = 600;
};

class DemoRun final : public QObject {
  Q_OBJECT
  Q_DISABLE_COPY_MOVE(DemoRun)

 public:
  DemoRun(app::AppViewModel& vm, StateReport& report, DemoOptions options);

  // Starts the first step; finished() follows.
  void start();

 signals:
  // true when every step reached its outcome.
  void finished(bool ok);

 private:
  struct Step {
    QString title;
    std::function<void()> begin;
    std::function<bool()> done;
    std::function<std::optional<QString>()> failed;  // why, when it has failed
    int limitMs;
    QString screenshotAfter;  // taken once the step is done; empty: none
  };

  std::vector<Step> steps();
  // Presses a button of the app's screens; false when there is none.
  bool press(const QString& objectName, const QString& label);
  void beginStep();
  void check();
  void fail(const QString& why);
  void stopAfterFailure();

  app::AppViewModel& m_vm;
  StateReport& m_report;
  DemoOptions m_options;
  std::vector<Step> m_steps;
  std::size_t m_current = 0;
  QTimer m_poll;
  QTimer m_limit;
  QProcess m_traffic;
  std::optional<int> m_trafficExit;
};

}  // namespace quillvane::demo
