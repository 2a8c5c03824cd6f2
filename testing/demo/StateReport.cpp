/*
 * Turns the view model's properties into "name: value" lines in a fixed order and prints only the
 * lines whose text changed since the last report, each stamped with the seconds since the report
 * was built. describeState builds the lines through the small formatters below. The constructor
 * prints every line once, then reruns report after each objectWillChange, queued so that it reads
 * the values already stored. m_last keeps the previous lines, and lines are compared by index, so
 * the order must stay fixed.
 */
#include "StateReport.hpp"


#include "model/AppViewModel.hpp"

namespace quillvane::demo {
namespace {

// A present value is shown in double quotes, so an empty text shows as two quotes rather than as
// the word none.
QString quoted(const std::optional<QString>& text) {
  return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("none");
}

QString yesNo(bool flag) { return flag ? QStringLiteral("yes") : QStringLiteral("no"); }

QString screenName(app::Screen screen) {
  switch (screen) {
    case app::Screen::login:
      return QStringLiteral("login");
    case app::Screen::register_:
      return QStringLiteral("register");
    case app::Screen::home:
      return QStringLiteral("home");
  }
  // Reached only for a value outside the three listed screens.
  return QStringLiteral("?");
}

QString nodeList(const app::AppViewModel& vm) {
  QStringList names;
  for (const app::NodeInfo& node : vm.nodes()) {
    // Each node reads like "n1 (h:443, up, load 42%)"; the last % in the pattern is a literal
    // percent sign.
    names << QStringLiteral("%1 (%2:%3, %4, load %5%)")
                 .arg(node.name, node.host)
                 .arg(node.port)
                 .arg(node.status)
                 .arg(node.loadPercent);
  }
  return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString latencies(const app::AppViewModel& vm) {
  QStringList parts;
  for (auto it = vm.pingResults().cbegin(); it != vm.pingResults().cend(); ++it) {
    // A negative result marks a probe that failed rather than a time.
    parts << (it.value() < 0 ? QStringLiteral("node %1: failed").arg(it.key())
                             : QStringLiteral("node %1: %2 ms").arg(it.key()).arg(it.value()));
  }
  // Sorted as text so the line does not depend on the container's iteration order; "node 10" sorts
  // before "node 2".
  parts.sort();
  return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

}  // namespace

QStringList describeState(const app::AppViewModel& vm) {
  const auto& selected = vm.selectedNode();
  return {
      QStringLiteral("screen: ") + screenName(vm.screen()),
      QStringLiteral("authLoading: ") + yesNo(vm.authLoading()),
      QStringLiteral("authError: ") + quoted(vm.authError()),
      QStringLiteral("userEmail: ") + quoted(vm.userEmail()),
      QStringLiteral("userNickname: ") + quoted(vm.userNickname()),
      QStringLiteral("subscriptionStatus: ") + quoted(vm.subscriptionStatus()),
      QStringLiteral("subscriptionPlan: ") + quoted(vm.subscriptionPlan()),
      QStringLiteral("subscriptionExpiry: ") + quoted(vm.subscriptionExpiry()),
      QStringLiteral("nodes: ") + nodeList(vm),
      QStringLiteral("selectedNode: ") + (selected ? QLatin1Char('"') + selected->name + QLatin1Char('"')
                                                   : QStringLiteral("none")),
      QStringLiteral("nodesLoading: ") + yesNo(vm.nodesLoading()),
      QStringLiteral("nodesError: ") + quoted(vm.nodesError()),
      QStringLiteral("psk: ") + (vm.psk().isEmpty() ? QStringLiteral("none") : QStringLiteral("received")),
      QStringLiteral("pingResults: ") + latencies(vm),
      QStringLiteral("vpnStatus: \"") + vm.vpnStatus() + QLatin1Char('"'),
      QStringLiteral("isVpnLoading: ") + yesNo(vm.isVpnLoading()),
      QStringLiteral("isConnected: ") + yesNo(vm.isConnected()),
  };
}

StateReport::StateReport(const app::AppViewModel& vm, std::FILE* out) : m_vm(vm), m_out(out) {
  // Started before the first report, so the first lines read about 0.0s.
  m_clock.start();
  // The change is announced before the value is stored: read it once the
  // assignment is done, as the views do.
  connect(&vm, &app::AppViewModel::objectWillChange, this, &StateReport::report, Qt::QueuedConnection);
  // m_last is still empty here, so this call prints every line.
  report();
}

void StateReport::note(const QString& text) {
  // %6.1f pads the seconds to six characters: 12345 ms elapsed prints "[  12.3s] == text".
  std::fprintf(m_out, "[%6.1fs] == %s\n", static_cast<double>(m_clock.elapsed()) / 1000.0, qPrintable(text));
  std::fflush(m_out);
}

void StateReport::report() {
  const QStringList now = describeState(m_vm);
  for (qsizetype i = 0; i < now.size(); ++i) {
    // Past the end of m_last (the first call), or with different text, the line is printed.
    if (i < m_last.size() && m_last[i] == now[i]) continue;
    std::fprintf(m_out, "[%6.1fs] %s\n", static_cast<double>(m_clock.elapsed()) / 1000.0, qPrintable(now[i]));
  }
  std::fflush(m_out);
  // The next report compares against this snapshot.
  m_last = now;
}

}  // namespace quillvane::demo
