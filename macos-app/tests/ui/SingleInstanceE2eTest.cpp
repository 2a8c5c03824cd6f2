// The real app program, launched more than once by one user on a private X
// display: a second launch runs no second instance, it has the running one
// bring its window to the front and exits 0; a launch after the running
// instance was killed starts normally. The test process lives in private
// network and mount namespaces (an empty /run), so the app's start touches
// nothing of the host's.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "quillvane/testing/private_host.hpp"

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

  xcb_connection_t* m_c;
  xcb_window_t m_root;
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
  QProcess& launch(bool readErrors = false) {
    auto app = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_displayName);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    // No session bus: the secure store then holds no session, and nothing
    // starts a bus for the display.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/bus"));
    app->setProcessEnvironment(env);
    app->setProcessChannelMode(readErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    app->start(QStringLiteral(QV_APP_BIN), {});
    m_apps.push_back(std::move(app));
    return *m_apps.back();
  }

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
  const xcb_window_t cover = m_display->mapCover();
  ASSERT_TRUE(m_display->above(cover, *window));

  QProcess& second = launch();
  ASSERT_TRUE(second.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStartWait).count())))
      << "a second launch runs a second instance";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(waitFor([&] { return m_display->above(*window, cover); }, kStartWait))
      << "the running instance brings its window to the front";
  EXPECT_EQ(m_display->appWindows(), std::vector<xcb_window_t>{*window}) << "one window, the first instance's";
  EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(SingleInstanceE2e, ALaunchAfterTheInstanceWasKilledStartsNormally) {
  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  ASSERT_TRUE(newAppWindow({}));
  ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
  ASSERT_TRUE(first.waitForFinished(30000));
  ASSERT_TRUE(waitFor([&] { return m_display->appWindows().empty(); }, kStartWait));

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

// A running instance that does not answer (stopped here): the launch says
// so and ends without running a second instance.
TEST_F(SingleInstanceE2e, ALaunchBesideAnInstanceThatDoesNotAnswerSaysSoAndEnds) {
  QProcess& first = launch();
  ASSERT_TRUE(first.waitForStarted(30000));
  const std::optional<xcb_window_t> window = newAppWindow({});
  ASSERT_TRUE(window);
  const auto pid = static_cast<pid_t>(first.processId());
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);

  QProcess& second = launch(true);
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
