// Runs state-layer work on a Qt event loop: every task is queued to the
// thread of the context object (normally the GUI thread).
#pragma once

#include <QObject>
#include <QPointer>

#include "platform/state/executor.h"

namespace velmora::state {

class QtExecutor : public Executor {
 public:
  // `context` decides the thread and lifetime: tasks posted after it is
  // gone are dropped. Null means the application object.
  explicit QtExecutor(QObject* context = nullptr);

  // Any thread.
  void post(std::function<void()> task) override;

 private:
  QPointer<QObject> context_;
};

}  // namespace velmora::state
