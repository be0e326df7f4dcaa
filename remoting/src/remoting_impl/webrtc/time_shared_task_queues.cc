#include "remoting/src/remoting_impl/webrtc/time_shared_task_queues.h"

#include <pthread.h>
#include <sched.h>

#include "api/task_queue/default_task_queue_factory.h"

namespace remoting {
namespace {

class TimeSharedTaskQueueFactory : public webrtc::TaskQueueFactory {
 public:
  TimeSharedTaskQueueFactory() : base_(webrtc::CreateDefaultTaskQueueFactory()) {}

  std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> CreateTaskQueue(
      absl::string_view name, Priority priority) const override {
    auto queue = base_->CreateTaskQueue(name, priority);
    // The queue's first task, before any of its users' and before any
    // thread it starts (which inherits the policy).
    if (queue) {
      queue->PostTask([] {
        sched_param param{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
      });
    }
    return queue;
  }

 private:
  const std::unique_ptr<webrtc::TaskQueueFactory> base_;
};

}  // namespace

std::unique_ptr<webrtc::TaskQueueFactory> CreateTimeSharedTaskQueueFactory() {
  return std::make_unique<TimeSharedTaskQueueFactory>();
}

}  // namespace remoting
