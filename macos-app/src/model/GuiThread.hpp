// Hands work from a background thread back to the GUI thread, where the view
// model and the engine controller live. The call is queued on the application
// object and runs only if the object still exists then; the weak pointer is
// only read there.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace quillvane::app {

template <typename Object, typename F>
void onGuiThread(QPointer<Object> weak, F&& f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;  // the app is shutting down
  QMetaObject::invokeMethod(
      app,
      [weak = std::move(weak), f = std::forward<F>(f)]() mutable {
        if (Object* object = weak.data()) f(*object);
      },
      Qt::QueuedConnection);
}

}  // namespace quillvane::app
