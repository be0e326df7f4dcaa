/*
 * Queues calls and events on the task runner and looks up their handler or receiver only when the
 * task runs, so a change made in between takes effect. The maps live in a shared State that queued
 * tasks hold weakly: once the messenger is destroyed, pending tasks do nothing. A call passes
 * through the queue twice, once to reach the handler and once to bring the answer back.
 */
#include "platform/toolkit/messenger.h"

#include <map>
#include <mutex>

namespace toolkit {

struct Messenger::State {
  struct Receiver {
    uint64_t token = 0;
    EventReceiver receive;
  };
  std::mutex mutex;
  std::map<std::string, MethodChannel::Handler> handlers;
  std::map<std::string, Receiver> receivers;
  uint64_t next_token = 1;
};

Messenger::Messenger(std::shared_ptr<TaskRunner> task_runner)
    : task_runner_(std::move(task_runner)), state_(std::make_shared<State>()) {}

Messenger::~Messenger() = default;

void Messenger::SetCallHandler(const std::string& channel, MethodChannel::Handler handler) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (handler) {
    state_->handlers[channel] = std::move(handler);
  } else {
    state_->handlers.erase(channel);
  }
}

void Messenger::Invoke(const std::string& channel, MethodCall call,
                       MethodChannel::ReplyHandler reply) {
  std::weak_ptr<State> weak = state_;
  std::shared_ptr<TaskRunner> runner = task_runner_;
  // The reply goes back through the queue whichever thread answers, and is
  // dropped when the messenger has gone by then.
  auto deliver = [weak, runner, reply = std::move(reply)](MethodReply answer) {
    runner->PostTask([weak, reply, answer = std::move(answer)] {
      if (weak.lock() && reply) reply(answer);
    });
  };
  task_runner_->PostTask([weak, channel, call = std::move(call), deliver]() mutable {
    auto state = weak.lock();
    if (!state) return;
    // Copied out to run unlocked: the handler may call SetCallHandler, which takes the same
    // non-recursive mutex. The copy also keeps the closure alive if the handler replaces itself.
    MethodChannel::Handler handler;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      auto it = state->handlers.find(channel);
      if (it != state->handlers.end()) handler = it->second;
    }
    auto result = std::make_unique<MethodResult>(std::move(deliver));
    if (!handler) {
      result->NotImplemented();
      return;
    }
    handler(call, std::move(result));
  });
}

uint64_t Messenger::SetEventReceiver(const std::string& channel, EventReceiver receiver) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // A replacement gets a new token. If two listeners on a channel got 1 and 2, removing with 1
  // returns false and leaves the second in place.
  uint64_t token = state_->next_token++;
  if (receiver) {
    state_->receivers[channel] = State::Receiver{token, std::move(receiver)};
  } else {
    state_->receivers.erase(channel);
  }
  return token;
}

bool Messenger::RemoveEventReceiver(const std::string& channel, uint64_t token) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto it = state_->receivers.find(channel);
  if (it == state_->receivers.end() || it->second.token != token) return false;
  state_->receivers.erase(it);
  return true;
}

void Messenger::SendEvent(const std::string& channel, StreamEvent event) {
  std::weak_ptr<State> weak = state_;
  task_runner_->PostTask([weak, channel, event = std::move(event)] {
    auto state = weak.lock();
    if (!state) return;
    EventReceiver receive;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      auto it = state->receivers.find(channel);
      if (it == state->receivers.end()) return;
      // Copied for the same reason as in Invoke: a receiver may cancel or listen again while it
      // runs.
      receive = it->second.receive;
    }
    receive(event);
  });
}

}  // namespace toolkit
