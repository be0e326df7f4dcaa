// The engine's messenger: routes method calls from the interface to the
// native handler of a channel name, and stream events from the native side
// back to the interface's listener. Everything it delivers runs on the
// interface thread through the engine's task runner, never inside the
// sender's own call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit/method_channel.h"
#include "platform/toolkit/task_runner.h"

namespace toolkit {

// One item of an event stream as the interface receives it.
struct StreamEvent {
  enum class Kind { kEvent, kError, kEndOfStream };
  Kind kind = Kind::kEvent;
  EncodableValue value;  // kEvent
  std::string error_code;
  std::string error_message;
  EncodableValue error_details;
};

class Messenger {
 public:
  using EventReceiver = std::function<void(const StreamEvent&)>;

  explicit Messenger(std::shared_ptr<TaskRunner> task_runner);
  ~Messenger();
  Messenger(const Messenger&) = delete;
  Messenger& operator=(const Messenger&) = delete;

  TaskRunner& task_runner() { return *task_runner_; }
  std::shared_ptr<TaskRunner> shared_task_runner() const { return task_runner_; }

  // Interface thread.
  void SetCallHandler(const std::string& channel, MethodChannel::Handler handler);
  void Invoke(const std::string& channel, MethodCall call, MethodChannel::ReplyHandler reply);

  // Interface side of a stream: the receiver gets the events sent on
  // `channel` until it is replaced or removed (empty receiver). Returns a
  // token that identifies this receiver.
  uint64_t SetEventReceiver(const std::string& channel, EventReceiver receiver);
  // Removes the receiver only when it is still the one `token` names;
  // returns whether it was.
  bool RemoveEventReceiver(const std::string& channel, uint64_t token);
  // Native side: queues an event for the channel's current receiver; with no
  // receiver at delivery time the event is dropped. Any thread.
  void SendEvent(const std::string& channel, StreamEvent event);

 private:
  struct State;
  std::shared_ptr<TaskRunner> task_runner_;
  std::shared_ptr<State> state_;
};

}  // namespace toolkit
