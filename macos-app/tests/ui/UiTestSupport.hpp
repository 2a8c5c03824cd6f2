// Helpers for the screens' tests: the view model's test peer and seams,
// settling of queued redraws, typing, standard error, and the screenshot
// directory.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <unistd.h>

#include "../support/ViewModelTestPeer.hpp"

namespace quillvane::app::test {

// Lets queued redraws run.
inline void settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}
// Types `text` into `edit` one key at a time, as a user would (ASCII only;
// other text goes in with insertText).
inline void typeText(QLineEdit* edit, const QString& text) {
  QTest::keyClicks(edit, text);
  settle();
}

// Shows `window` and makes it the active one, as only an active window's
// widgets hold the keyboard focus.
inline bool showActive(QWidget& window) {
  window.show();
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

// Keys as the keyboard delivers them: to whichever widget holds the focus
// (false when none does).
inline bool typeAtFocus(const QString& text) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  QTest::keyClicks(focus, text);
  settle();
  return true;
}
inline bool keyAtFocus(Qt::Key key) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  QTest::keyClick(focus, key);
  settle();
  return true;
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

// Everything written to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    m_file = std::tmpfile();
    dup2(fileno(m_file), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(m_file);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  std::string text() {
    restore();
    std::rewind(m_file);
    std::string out;
    char buffer[512];
    while (const size_t n = std::fread(buffer, 1, sizeof buffer, m_file)) out.append(buffer, n);
    return out;
  }

 private:
  void restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
  }

  int m_saved = -1;
  std::FILE* m_file = nullptr;
};

// Where screenshots go; empty when none are wanted.
inline QString screenshotDir() {
  const QString dir = qEnvironmentVariable("QV_SCREENSHOT_DIR");
  if (!dir.isEmpty()) QDir().mkpath(dir);
  return dir;
}

}  // namespace quillvane::app::test
