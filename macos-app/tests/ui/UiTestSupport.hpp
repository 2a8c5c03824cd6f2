// Helpers for the screens' tests: a view model with fake collaborators and
// a peer that sets its published properties the way its operations would,
// settling of queued redraws, typing, and the screenshot directory.
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "../support/FakeRootCommands.hpp"
#include "../support/FakeScriptRunner.hpp"
#include "model/AppViewModel.hpp"
#include "platform/InMemorySecretStore.hpp"

namespace quillvane::app {

// Sets published properties through the view model's own change rule, so
// every view hears of the change exactly as it would in the app.
struct AppViewModelTestPeer {
  static void setAuthLoading(AppViewModel& vm, bool on) { vm.publish(vm.m_authLoading, on); }
  static void setConnected(AppViewModel& vm, bool on) { vm.publish(vm.m_isConnected, on); }
  static void setVpnLoading(AppViewModel& vm, bool on) { vm.publish(vm.m_isVpnLoading, on); }
  static void setVpnStatus(AppViewModel& vm, const QString& text) { vm.publish(vm.m_vpnStatus, text); }
};

namespace test {

using ViewModelPeer = AppViewModelTestPeer;

// A view model that touches nothing outside the test: no administrator
// scripts, no root commands, engine files in a private directory, session
// tokens in memory.
inline std::unique_ptr<AppViewModel> makeViewModel() {
  static QTemporaryDir engineDir;
  return std::make_unique<AppViewModel>(AppViewModelSeams{
      .scriptRunner = std::make_shared<FakeScriptRunner>(),
      .rootCommands = std::make_shared<FakeRootCommands>(),
      .engineFiles = EngineFiles{.logFile = engineDir.filePath(QStringLiteral("engine.log")),
                                 .pidFile = engineDir.filePath(QStringLiteral("engine.pid")),
                                 .cleanupScript = engineDir.filePath(QStringLiteral("cleanup.sh")),
                                 .gatewayFile = engineDir.filePath(QStringLiteral("gateway.txt"))},
      .secretStore = std::make_shared<platform::InMemorySecretStore>(),
  });
}

// Lets queued redraws run.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Types `text` into `edit` one key at a time, as a user would (ASCII only;
// other text goes in with insertText).
inline void typeText(QLineEdit* edit, const QString& text) {
  QTest::keyClicks(edit, text);
  settle();
}

// Puts `text` in at the cursor as one edit (for text a key press cannot
// produce, such as emoji or decomposed letters).
inline void insertText(QLineEdit* edit, const QString& text) {
  edit->insert(text);
  settle();
}

template <typename T>
T* child(const QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QLatin1String(name));
  EXPECT_NE(found, nullptr) << "no child named " << name;
  return found;
}

// Shown in its own layout: not hidden itself and none of its parents below
// `top` hidden.
inline bool shownIn(const QWidget* widget, const QWidget& top) { return widget && widget->isVisibleTo(&top); }

// Where screenshots go; empty when none are wanted.
inline QString screenshotDir() {
  const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
  if (!dir.isEmpty()) QDir().mkpath(dir);
  return dir;
}

}  // namespace test
}  // namespace quillvane::app
