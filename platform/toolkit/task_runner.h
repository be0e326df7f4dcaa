// The interface thread's task queue. Channel handlers, replies and events all
// run there, in posting order.
#pragma once

#include <functional>
#include <memory>

namespace toolkit {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Any thread. The task runs later on the interface thread; tasks still
  // queued when the runner goes away are dropped.
  virtual void PostTask(std::function<void()> task) = 0;
};

// The runner of the engine's event loop. Create it on the interface thread
// once the application object exists.
std::shared_ptr<TaskRunner> CreateUiTaskRunner();

}  // namespace toolkit
