/*
 * Drives the app's view model through a scripted run (sign in, load the node list, choose and ping
 * a node, connect, optionally run a traffic command, disconnect) and writes each step to a
 * StateReport. start builds the step list and begins the first step. Each step's begin acts,
 * either by pressing a button through the options hook or by calling the view model directly. A
 * 100 ms poll timer then asks failed before done, while a single-shot limit timer fails the step
 * if neither arrives in time. A finished step may be followed by a pause and a screenshot before
 * the next; a failure stops both timers, kills the traffic command and brings the tunnel down
 * before finished(false).
 */
#include "DemoRun.hpp"

#include <cstdio>
#include <memory>

#include "StateReport.hpp"
#include "i18n/LanguageManager.hpp"
#include "model/AppViewModel.hpp"

namespace quillvane::demo {
namespace {

using app::AppViewModel;

// Both the step check interval and the tick of the wait after a failure, whose ticks are counted
// to measure elapsed time.
constexpr int kPollMs = 100;
// How long a failed run waits for the engine to be stopped.
constexpr int kStopAfterFailureMs = 15000;

// vpnStatus is compared with this translated text, so the disconnect checks follow the current
// language.
QString text(const char* key) { return app::LanguageManager::shared().t(QString::fromLatin1(key)); }

}  // namespace

DemoRun::DemoRun(AppViewModel& vm, StateReport& report, DemoOptions options)
    : m_vm(vm), m_report(report), m_options(std::move(options)) {
  m_poll.setInterval(kPollMs);
  connect(&m_poll, &QTimer::timeout, this, &DemoRun::check);
  m_limit.setSingleShot(true);
  connect(&m_limit, &QTimer::timeout, this, [this] {
    // Reads the step current when the timer fires; the integer division gives whole seconds, e.g.
    // 30000 becomes "30 s".
    fail(QStringLiteral("no outcome within %1 s").arg(m_steps[m_current].limitMs / 1000));
  });
  // Merged, so the command's error output is echoed along with its output.
  m_traffic.setProcessChannelMode(QProcess::MergedChannels);
  connect(&m_traffic, &QProcess::readyRead, this, [this] {
    // Only whole lines are printed here; readLine keeps the newline, so the format adds none, and
    // a trailing partial line waits for finished.
    while (m_traffic.canReadLine()) {
      std::fprintf(stdout, "    | %s", m_traffic.readLine().constData());
    }
    std::fflush(stdout);
  });
  connect(&m_traffic, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
    const QByteArray rest = m_traffic.readAll();
    if (!rest.isEmpty()) std::fprintf(stdout, "    | %s\n", rest.constData());
    // A crash becomes -1, so done (exit 0) cannot hold and failed reports it.
    m_trafficExit = status == QProcess::NormalExit ? code : -1;
  });
  connect(&m_traffic, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
    // A process that fails to start emits no finished, so without this m_trafficExit would stay
    // empty and the step would run to its limit.
    if (error == QProcess::FailedToStart) m_trafficExit = -1;
  });
}

std::vector<DemoRun::Step> DemoRun::steps() {
  AppViewModel& vm = m_vm;
  std::vector<Step> list;
  list.push_back(Step{
      .title = QStringLiteral("sign in as %1").arg(m_options.email),
      .begin = [this, &vm] {
        const bool typed = m_options.signInOnScreen && m_options.signInOnScreen(m_options.email, m_options.password);
        // The login screen hands the request straight to the view model; if
        // nothing has started, ask the view model as that screen would.
        if (typed) m_report.note(QStringLiteral("typed into the login screen, pressed its button"));
        // If typing was reported but nothing started, log in directly; an error already shown is
        // left for failed to report rather than retried.
        if (!typed || (!vm.authLoading() && vm.screen() != app::Screen::home && !vm.authError())) {
          vm.login(m_options.email, m_options.password);
        }
      },
      .done = [&vm] { return vm.screen() == app::Screen::home && !vm.authLoading(); },
      .failed = [&vm]() -> std::optional<QString> {
        if (!vm.authLoading() && vm.authError()) return *vm.authError();
        return std::nullopt;
      },
      .limitMs = 30000,
      .screenshotAfter = {},
  });
  list.push_back(Step{
      .title = QStringLiteral("load the node list"),
      // The home screen loads the list when it appears; without a window
      // the demo asks, as that screen would.
      .begin = [&vm] {
        // The guard avoids a second request when the list is already loading or loaded.
        if (vm.nodes().isEmpty() && !vm.nodesLoading()) vm.loadNodes();
      },
      .done = [&vm] { return !vm.nodesLoading() && !vm.nodes().isEmpty() && !vm.psk().isEmpty(); },
      .failed = [&vm]() -> std::optional<QString> {
        if (!vm.nodesLoading() && vm.nodesError()) return *vm.nodesError();
        return std::nullopt;
      },
      .limitMs = 30000,
      .screenshotAfter = {},
  });
  // This step's failed never reports, so only its limit can end it without success.
  list.push_back(Step{
      .title = QStringLiteral("choose the node and measure its latency"),
      .begin = [this, &vm] {
        // The previous step's done required a non-empty list, so first() has a node.
        if (!vm.selectedNode()) vm.setSelectedNode(vm.nodes().first());
        if (!press(QStringLiteral("pingButton"), QStringLiteral("the node's latency button"))) {
          vm.pingNode(*vm.selectedNode());
        }
      },
      .done = [&vm] { return vm.selectedNode() && vm.pingResults().contains(vm.selectedNode()->id); },
      .failed = [] { return std::optional<QString>(); },
      .limitMs = 10000,
      .screenshotAfter = QStringLiteral("1-signed-in"),
  });
  list.push_back(Step{
      .title = QStringLiteral("connect in safe mode"),
      .begin = [this, &vm] {
        if (!press(QStringLiteral("connectButton"), QStringLiteral("Connect"))) vm.vpnConnect();
      },
      .done = [&vm] { return vm.isConnected(); },
      .failed = [&vm]() -> std::optional<QString> {
        // A failure is reported only once the attempt has settled without a tunnel, with the
        // status text as the reason.
        if (!vm.isVpnLoading() && !vm.isConnected()) return vm.vpnStatus();
        return std::nullopt;
      },
      .limitMs = 60000,
      .screenshotAfter = QStringLiteral("2-connected"),
  });
  if (!m_options.trafficCommand.isEmpty()) {
    list.push_back(Step{
        .title = QStringLiteral("traffic through the tunnel"),
        .begin = [this] {
          // Cleared so an exit left from an earlier run is not taken as this one's outcome.
          m_trafficExit.reset();
          m_traffic.start(m_options.trafficCommand.first(), m_options.trafficCommand.mid(1));
        },
        .done = [this] { return m_trafficExit == 0; },
        .failed = [this, &vm]() -> std::optional<QString> {
          // Covers a crash or failed start too, which are stored as -1.
          if (m_trafficExit && *m_trafficExit != 0) return QStringLiteral("the traffic check failed");
          if (!vm.isConnected()) return QStringLiteral("the tunnel went down: ") + vm.vpnStatus();
          return std::nullopt;
        },
        .limitMs = 60000,
        .screenshotAfter = {},
    });
  }
  list.push_back(Step{
      .title = QStringLiteral("disconnect"),
      .begin = [this, &vm] {
        // The same button object as connecting; by now its label reads Disconnect.
        if (!press(QStringLiteral("connectButton"), QStringLiteral("Disconnect"))) vm.vpnDisconnect();
      },
      .done = [&vm] { return !vm.isConnected() && vm.vpnStatus() == text("disconnected"); },
      .failed = [] { return std::optional<QString>(); },
      .limitMs = 30000,
      .screenshotAfter = QStringLiteral("3-disconnected"),
  });
  return list;
}

bool DemoRun::press(const QString& objectName, const QString& label) {
  // Without the hook, or when the hook finds no button, the caller falls back to the view model.
  const std::optional<QString> where = m_options.pressButton ? m_options.pressButton(objectName) : std::nullopt;
  if (!where) return false;
  m_report.note(QStringLiteral("pressed %1 in %2").arg(label, *where));
  return true;
}

void DemoRun::start() {
  m_steps = steps();
  m_current = 0;
  beginStep();
}

void DemoRun::beginStep() {
  const Step& step = m_steps[m_current];
  m_report.note(step.title);
  // The limit starts before begin runs and the poll after it, so the first check comes one
  // interval after begin returns.
  m_limit.start(step.limitMs);
  step.begin();
  m_poll.start();
}

void DemoRun::check() {
  const Step& step = m_steps[m_current];
  // Failure is checked first, so a step that reports both failure and completion counts as failed.
  if (auto why = step.failed()) {
    fail(*why);
    return;
  }
  if (!step.done()) return;
  m_poll.stop();
  m_limit.stop();
  const bool last = m_current + 1 == m_steps.size();
  const QString picture = m_options.screenshot ? step.screenshotAfter : QString();
  // With a window, let the views redraw and the outcome be seen before going on.
  const int pause = m_options.screenshot ? m_options.pauseMs : 0;
  // Even with no pause this defers to the event loop, so the next step begins after check returns;
  // the poll is already stopped, so no check runs in between.
  QTimer::singleShot(pause, this, [this, picture, last] {
    if (!picture.isEmpty()) m_options.screenshot(picture);
    if (last) {
      m_report.note(QStringLiteral("done"));
      emit finished(true);
      return;
    }
    ++m_current;
    beginStep();
  });
}

void DemoRun::fail(const QString& why) {
  m_poll.stop();
  m_limit.stop();
  // m_current still indexes the failing step, since it only advances after a step is done.
  m_report.note(QStringLiteral("FAILED: %1: %2").arg(m_steps[m_current].title, why));
  if (m_options.screenshot) m_options.screenshot(QStringLiteral("failed"));
  stopAfterFailure();
}

// Leaves no engine behind: a tunnel that is up or coming up is stopped the
// way the app stops it, with a time limit of its own.
void DemoRun::stopAfterFailure() {
  if (m_traffic.state() != QProcess::NotRunning) m_traffic.kill();
  // Nothing up or coming up, so there is nothing to stop.
  if (!m_vm.isConnected() && !m_vm.isVpnLoading()) {
    emit finished(false);
    return;
  }
  m_vm.vpnDisconnect();
  auto* waited = new QTimer(this);
  // Shared so each timeout sees the same count: 150 ticks of 100 ms reach the 15000 ms limit.
  auto started = std::make_shared<int>(0);
  connect(waited, &QTimer::timeout, this, [this, waited, started] {
    *started += kPollMs;
    if (m_vm.vpnStatus() == text("disconnected") || *started >= kStopAfterFailureMs) {
      // deleteLater, since the timer is being deleted from inside its own timeout handler.
      waited->deleteLater();
      emit finished(false);
    }
  });
  waited->start(kPollMs);
}

}  // namespace quillvane::demo
