/*
 * Hands each task to Qt as a queued call on the context object, so even a post from the loop's own
 * thread returns before the task runs.
 */
#include "platform/state/qt/qt_executor.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <spdlog/spdlog.h>

#include <exception>

namespace velmora::state {

// The fallback is looked up once, here: built with no context before the application object
// exists, the executor drops every post.
QtExecutor::QtExecutor(QObject* context)
    : context_(context ? context : QCoreApplication::instance()) {}

void QtExecutor::post(std::function<void()> task) {
  QObject* context = context_.data();
  if (!context) return;
  QMetaObject::invokeMethod(
      context,
      [task = std::move(task)] {
        // Nothing may escape into Qt's event dispatch.
        try {
          task();
        } catch (const std::exception& e) {
          spdlog::error("Posted task failed: {}", e.what());
        } catch (...) {
          spdlog::error("Posted task failed");
        }
      },
      Qt::QueuedConnection);
}

}  // namespace velmora::state
