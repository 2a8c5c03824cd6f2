// The channel between a launch and the running instance, over a real local
// socket: the launch hears what the instance answers, and a connection that
// the instance closes unanswered, as an ending instance does, is no answer.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/LaunchChannel.hpp"

namespace quillvane::app::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous for a loaded machine; a launch that hears nothing ends here.
constexpr auto kAnswerWait = 30s;

bool waitFor(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kAnswerWait;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Case {
  const char* what;
  bool launchWaits;  // the launch arrives (and waits) before the instance acts
  std::function<void(std::unique_ptr<LaunchListener>&)> instance;
  LaunchAnswer heard;
};

TEST(LaunchChannel, ALaunchHearsWhatTheInstanceAnswers) {
  const Case cases[] = {
      {"its window shown", true, [](auto& l) { l->answerWaiting(LaunchAnswer::shown); }, LaunchAnswer::shown},
      {"it quits", true, [](auto& l) { l->quitting(); }, LaunchAnswer::quitting},
      {"shown, once it quits", true,
       [](auto& l) {
         l->quitting();
         l->answerWaiting(LaunchAnswer::shown);
       },
       LaunchAnswer::quitting},
      {"it ends without an answer", true, [](auto& l) { l.reset(); }, LaunchAnswer::none},
      {"the launch comes after the quit began", false, [](auto& l) { l->quitting(); }, LaunchAnswer::quitting},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("app.socket"));
    std::atomic<int> arrived{0};
    QString error;
    auto listener = LaunchListener::listen(path, [&arrived] { ++arrived; }, error);
    ASSERT_TRUE(listener) << error.toStdString();
    if (!c.launchWaits) c.instance(listener);
    auto launch = std::async(std::launch::async, [&] { return askRunningInstance(path, Clock::now() + kAnswerWait); });
    if (c.launchWaits) {
      ASSERT_TRUE(waitFor([&] { return arrived.load() == 1; })) << "the instance heard the launch";
      c.instance(listener);
    }
    EXPECT_EQ(launch.get(), c.heard);
    EXPECT_EQ(arrived.load(), c.launchWaits ? 1 : 0);
  }
}

TEST(LaunchChannel, NothingListeningIsNoAnswerAndTheSocketGoesWithTheListener) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("app.socket"));
  EXPECT_EQ(askRunningInstance(path, Clock::now() + kAnswerWait), LaunchAnswer::none);
  QString error;
  auto listener = LaunchListener::listen(path, [] {}, error);
  ASSERT_TRUE(listener) << error.toStdString();
  EXPECT_TRUE(QFile::exists(path));
  listener.reset();
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_EQ(askRunningInstance(path, Clock::now() + kAnswerWait), LaunchAnswer::none);
}

}  // namespace
}  // namespace quillvane::app::platform
