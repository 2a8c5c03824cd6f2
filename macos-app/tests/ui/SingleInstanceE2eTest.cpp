// The real app program, launched more than once by one user on a private X
// display: a second launch runs no second instance, it has the running one
// bring its window to the front and exits 0, whatever became of the user's
// runtime directory; a launch after the running instance was killed starts
// normally whatever its lock file says; a launch while the instance quits
// runs once it has ended. The test process lives in private network and
// mount namespaces (an empty /run), so the app's start touches nothing of
// the host's.
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <quillvane/build_config.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/engine/EngineRecord.hpp"
#include "platform/ProcessIdentity.hpp"
#include "quillvane/testing/private_host.hpp"
#include "wrapped_tool.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Why the private namespaces could not be made, found before any thread existed.
std::optional<std::string> g_noPrivateHost;

// Generous for a loaded two-core machine: an app's start on Xvfb.
constexpr auto kStartWait = 60s;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The display's top-level windows as the test sees them.
class Display {
 public:
  static std::unique_ptr<Display> open(const std::string& name) {
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return nullptr;
    }
    return std::unique_ptr<Display>(new Display(c));
  }
  ~Display() { xcb_disconnect(m_c); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // A plain window of the test's own, mapped over everything there is.
  xcb_window_t mapCover() {
    const xcb_window_t w = xcb_generate_id(m_c);
    xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, m_root, 0, 0, 1024, 768, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(m_c, w);
    xcb_aux_sync();
    return w;
  }

  // The mapped top-level windows, bottom to top.
  std::vector<xcb_window_t> viewable() {
    std::vector<xcb_window_t> out;
    auto* tree = xcb_query_tree_reply(m_c, xcb_query_tree(m_c, m_root), nullptr);
    if (tree == nullptr) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, children[i]), nullptr);
      if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE) out.push_back(children[i]);
      std::free(attributes);
    }
    std::free(tree);
    return out;
  }

  // Asks `w` to close, as a window manager's close button does.
  void close(xcb_window_t w) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = w;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(m_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_aux_sync();
  }

  std::string title(xcb_window_t w) {
    auto* reply = xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string text;
    if (reply != nullptr) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    return text;
  }

  // The mapped windows titled "Quillvane", bottom to top.
  std::vector<xcb_window_t> appWindows() {
    std::vector<xcb_window_t> out;
    for (const xcb_window_t w : viewable()) {
      if (title(w) == "Quillvane") out.push_back(w);
    }
    return out;
  }

  // Whether `w` lies above `other` (both mapped).
  bool above(xcb_window_t w, xcb_window_t other) {
    const std::vector<xcb_window_t> order = viewable();
    const auto at = std::find(order.begin(), order.end(), w);
    const auto otherAt = std::find(order.begin(), order.end(), other);
    return at != order.end() && otherAt != order.end() && at > otherAt;
  }

 private:
  explicit Display(xcb_connection_t* c) : m_c(c), m_root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root) {}
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                        nullptr);
    xcb_atom_t found = XCB_ATOM_NONE;
    if (reply != nullptr) found = reply->atom;
    std::free(reply);
    return found;
  }

  xcb_connection_t* m_c;
  xcb_window_t m_root;
};

// How the test launches the app.
struct Launch {
  bool readErrors = false;  // standard error kept for the test, else shown
  bool runtimeDir = true;   // XDG_RUNTIME_DIR set (to the test's), else unset
};

class SingleInstanceE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_noPrivateHost) GTEST_SKIP() << "cannot make private namespaces here: " << *g_noPrivateHost;
    if (!QFile::exists(QStringLiteral("/usr/bin/Xvfb"))) GTEST_SKIP() << "needs Xvfb for a private display";
    ASSERT_TRUE(m_home.isValid() && m_runtime.isValid());
    // Xvfb picks a free display and writes its number on standard output.
    m_xvfb.start(QStringLiteral("/usr/bin/Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                   QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                   QStringLiteral("-screen"), QStringLiteral("0"),
                                                   QStringLiteral("1024x768x24")});
    ASSERT_TRUE(m_xvfb.waitForStarted(30000));
    ASSERT_TRUE(waitFor(
        [this] {
          m_xvfb.waitForReadyRead(100);
          m_displayNumber += QString::fromLatin1(m_xvfb.readAllStandardOutput());
          return m_displayNumber.endsWith(u'\n');
        },
        kStartWait))
        << "Xvfb named no display";
    m_displayName = QLatin1Char(':') + m_displayNumber.trimmed();
    m_display = Display::open(m_displayName.toStdString());
    ASSERT_TRUE(m_display);
  }

  void TearDown() override {
    for (auto& app : m_apps) {
      app->kill();
      app->waitForFinished(30000);
    }
    m_display.reset();
    m_xvfb.terminate();
    m_xvfb.waitForFinished(30000);
  }

  // The app program as the user launches it: on the private display, with
  // a home and a runtime directory of the test's.
  QProcess& launch(Launch how = {}) {
    auto app = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_displayName);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    env.remove(QStringLiteral("XDG_STATE_HOME"));
    if (how.runtimeDir) {
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    } else {
      env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    // No session bus: the secure store then holds no session, and nothing
    // starts a bus for the display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(how.readErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    app->start(QStringLiteral(QV_APP_BIN), {});
    m_apps.push_back(std::move(app));
    return *m_apps.back();
  }

  // A launch beside the running instance whose window is `window`: it ends
  // with status 0, and that window comes to the front, the only app window.
  void expectHandOver(xcb_window_t window, Launch how = {}) {
    const xcb_window_t cover = m_display->mapCover();
    ASSERT_TRUE(m_display->above(cover, window));
    QProcess& second = launch(how);
    ASSERT_TRUE(second.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStartWait).count())))
        << "a second launch runs a second instance";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitFor([&] { return m_display->above(window, cover); }, kStartWait))
        << "the running instance brings its window to the front";
    EXPECT_EQ(m_display->appWindows(), std::vector<xcb_window_t>{window}) << "one window, the running instance's";
  }

  // What the app keeps between its runs, at its default place for the
  // test's home.
  QString stateDir() const { return m_home.filePath(QStringLiteral(".local/state/quillvane")); }

  // Waits for `app` to show one more window titled "Quillvane" than
  // `before` holds; that window.
  std::optional<xcb_window_t> newAppWindow(const std::vector<xcb_window_t>& before) {
    std::optional<xcb_window_t> found;
    waitFor(
        [&] {
          for (const xcb_window_t w : m_display->appWindows()) {
            if (std::find(before.begin(), before.end(), w) == before.end()) found = w;
          }
          return found.has_value();
        },
        kStartWait);
    return found;
  }

  QTemporaryDir m_home;
  QTemporaryDir m_runtime;
  QProcess m_xvfb;
  QString m_displayNumber;
  QString m_displayName;
  std::unique_ptr<Display> m_display;
  std::vector<std::unique_ptr<QProcess>> m_apps;
};

TEST_F(SingleInstanceE2e, ASecondLaunchShowsTheRunningInstanceAndExits) {
  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  const std::optional<xcb_window_t> window = newAppWindow({});
  ASSERT_TRUE(window) << "the first instance shows its window";
  ASSERT_NO_FATAL_FAILURE(expectHandOver(*window));
  EXPECT_EQ(first.state(), QProcess::Running);
}

// The system removes the user's runtime directory when the last session
// ends (a logout, the app still running) and makes it anew, empty, at the
// next login: the running instance stays the one.
TEST_F(SingleInstanceE2e, ALaunchAfterTheRuntimeDirectoryWasClearedHandsOver) {
  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  const std::optional<xcb_window_t> window = newAppWindow({});
  ASSERT_TRUE(window);
  ASSERT_TRUE(QDir(m_runtime.path()).removeRecursively());
  ASSERT_TRUE(QDir().mkpath(m_runtime.path()));
  ASSERT_EQ(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700), 0);

  ASSERT_NO_FATAL_FAILURE(expectHandOver(*window));
  EXPECT_EQ(first.state(), QProcess::Running);
}

// Without XDG_RUNTIME_DIR another user may have made a folder first at the
// name the app once fell back to in the shared /tmp: it turns nothing off.
TEST_F(SingleInstanceE2e, AnotherUsersFolderInTheSharedTmpLeavesOneInstance) {
  const QString folder = QStringLiteral("/tmp/quillvane-%1").arg(::geteuid());
  const QByteArray folder8 = QFile::encodeName(folder);
  if (::mkdir(folder8.constData(), 0700) != 0) GTEST_SKIP() << folder.toStdString() << " is in use on this machine";
  const std::unique_ptr<const char, void (*)(const char*)> removeFolder(folder8.constData(),
                                                                       [](const char* path) { ::rmdir(path); });
  ASSERT_EQ(::chown(folder8.constData(), 65534, 65534), 0);

  QProcess& first = launch({.runtimeDir = false});
  ASSERT_TRUE(first.waitForStarted(30000));
  const std::optional<xcb_window_t> window = newAppWindow({});
  ASSERT_TRUE(window);
  ASSERT_NO_FATAL_FAILURE(expectHandOver(*window, {.runtimeDir = false}));
  EXPECT_EQ(first.state(), QProcess::Running);
}

// What the lock file of a killed instance may say by the next launch: as it
// was left, or anything else (a power loss, a home copied from another
// machine).
struct LeftLock {
  const char* name;
  std::optional<QByteArray> text;  // written over the lock file; none: left as it was
};

void PrintTo(const LeftLock& lock, std::ostream* os) { *os << lock.name; }

class KilledInstanceE2e : public SingleInstanceE2e, public ::testing::WithParamInterface<LeftLock> {
 protected:
  // The lock files the killed instance left, wherever it kept them.
  QStringList lockFiles() const {
    QStringList found;
    for (const QString& root : {m_home.path(), m_runtime.path()}) {
      QDirIterator it(root, {QStringLiteral("app.lock")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) found << it.next();
    }
    return found;
  }
};

TEST_P(KilledInstanceE2e, ALaunchAfterTheInstanceWasKilledStartsNormally) {
  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  ASSERT_TRUE(newAppWindow({}));
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(30000));
  ASSERT_TRUE(waitFor([&] { return m_display->appWindows().empty(); }, kStartWait));
  if (GetParam().text) {
    const QStringList locks = lockFiles();
    ASSERT_FALSE(locks.isEmpty()) << "the instance keeps a lock file";
    QByteArray text = *GetParam().text;
    for (const QString& lock : locks) {
      QFile file(lock);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
      file.write(text);
    }
  }

  QProcess& next = launch();
  ASSERT_TRUE(next.waitForStarted(30000));
  EXPECT_TRUE(newAppWindow({})) << "the next launch shows its own window";
  EXPECT_EQ(next.state(), QProcess::Running);

  // And it is the one instance now: a later launch hands over to it.
  QProcess& later = launch();
  ASSERT_TRUE(later.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStartWait).count())));
  EXPECT_EQ(later.exitCode(), 0);
  EXPECT_EQ(next.state(), QProcess::Running);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, KilledInstanceE2e,
    ::testing::Values(LeftLock{"AsItWas", std::nullopt}, LeftLock{"Empty", QByteArray()},
                      LeftLock{"Junk", QByteArray("\x7f\x01 not a lock\n")},
                      LeftLock{"AnotherHosts", QByteArray("1\nQuillvaneMac\nanother-host.example\n")}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The instance quits while it cleans up after its engine (the engine ended
// under it, and the route deletion takes its time); a launch meanwhile
// waits until that instance has ended, then runs as the one instance.
TEST_F(SingleInstanceE2e, ALaunchWhileTheInstanceQuitsRunsOnceItHasEnded) {
  if (!QFile::exists(QStringLiteral("/usr/bin/sudo"))) GTEST_SKIP() << "needs sudo, which runs the app's route deletions";
  // A stand-in engine that the app takes back as its own, connected: a copy
  // of sleep under the engine's name, on record with its tunnel up.
  const QString program = m_home.filePath(QStringLiteral("bin/quillvane-macos"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(program).path()));
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), program));
  QProcess engine;
  engine.start(program, {QStringLiteral("600")});
  ASSERT_TRUE(engine.waitForStarted(30000));
  const auto identity = quillvane::app::platform::identifyProcess(static_cast<qint32>(engine.processId()));
  ASSERT_TRUE(identity);
  ASSERT_TRUE(QDir().mkpath(stateDir()));
  ASSERT_EQ(::chmod(QFile::encodeName(stateDir()).constData(), 0700), 0);
  quillvane::app::NodeInfo node;
  node.id = 7;
  node.name = QStringLiteral("Test node");
  node.host = QStringLiteral("192.0.2.7");
  node.port = 443;
  node.status = QStringLiteral("ONLINE");
  ASSERT_EQ(quillvane::app::saveEngineRecord(stateDir() + QStringLiteral("/engine.json"),
                                             {.pid = static_cast<qint32>(engine.processId()),
                                              .startTime = identity->startTime,
                                              .program = program,
                                              .serverIp = node.host,
                                              .mode = quillvane::app::RoutingMode::safe,
                                              .node = node}),
            QString());
  QFile log(stateDir() + QStringLiteral("/bc.log"));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  log.write("2026-12-15T10:00:00.000000Z  INFO quillvane_macos: VPN 隧道已启动\n");
  log.close();
  auto route = quillvane::engine::testing::WrappedTool::over(quillvane::build::kRoutePath);
  ASSERT_TRUE(route) << route.error().message();
  route->hold("delete 192.0.2.7");

  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  const std::optional<xcb_window_t> window = newAppWindow({});
  ASSERT_TRUE(window);
  engine.kill();
  ASSERT_TRUE(engine.waitForFinished(30000));
  ASSERT_TRUE(route->wait_until_held(std::chrono::seconds(60))) << "the app deletes its engine's server route";
  m_display->close(*window);
  ASSERT_TRUE(waitFor([&] { return m_display->appWindows().empty(); }, kStartWait)) << "the window closes";

  QProcess& next = launch({.readErrors = true});
  QByteArray errors;
  const bool waits = waitFor(
      [&] {
        next.waitForReadyRead(100);
        errors += next.readAllStandardError();
        return errors.contains("waits until it has ended");
      },
      kStartWait);
  EXPECT_EQ(first.state(), QProcess::Running) << "the first instance still quits";
  route->release();
  ASSERT_TRUE(waits) << "the launch says it waits; it said: " << errors.toStdString();
  ASSERT_TRUE(first.waitForFinished(60000));
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(newAppWindow({})) << "the launch runs once the first instance has ended";
  EXPECT_EQ(next.state(), QProcess::Running);
  EXPECT_EQ(m_display->appWindows().size(), 1u);
}

// A running instance that does not answer (stopped here): the launch says
// so and ends without running a second instance.
TEST_F(SingleInstanceE2e, ALaunchBesideAnInstanceThatDoesNotAnswerSaysSoAndEnds) {
  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  const std::optional<xcb_window_t> window = newAppWindow({});
  ASSERT_TRUE(window);
  const auto pid = static_cast<pid_t>(first.processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  QProcess& second = launch({.readErrors = true});
  const bool ended = second.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStartWait).count()));
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(ended) << "a second launch runs a second instance";
  EXPECT_EQ(second.exitCode(), 1);
  EXPECT_TRUE(second.readAllStandardError().contains("Quillvane is already running"));
  EXPECT_EQ(m_display->appWindows(), std::vector<xcb_window_t>{*window});
}

}  // namespace

int main(int argc, char** argv) {
  // Namespaces first: a process can only leave its mount namespace while it
  // has a single thread.
  g_noPrivateHost = quillvane::testing::enter_private_host();
  if (!g_noPrivateHost) g_noPrivateHost = quillvane::testing::tmpfs_at("/run");
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
