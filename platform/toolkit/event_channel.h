// Event channels: a stream of values from the native side to the interface.
// The interface listens and cancels (as the calls "listen" and "cancel" on
// the channel's name); while it listens, the native stream handler holds an
// event sink and sends events through it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/toolkit/encodable_value.h"
#include "platform/toolkit/messenger.h"

namespace toolkit {

struct StreamHandlerError {
  std::string code;
  std::string message;
  EncodableValue details;
};

// Handed to the stream handler when the interface listens. Interface thread
// only. A sink outlived by its listening (the interface cancelled or
// listened again) sends nothing.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Success(EncodableValue event) = 0;
  virtual void Error(std::string code, std::string message = {}, EncodableValue details = {}) = 0;
  virtual void EndOfStream() = 0;
};

// The native side of a stream. Called on the interface thread.
class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  // A returned error is the interface's listen error.
  virtual std::optional<StreamHandlerError> OnListen(const EncodableValue& arguments,
                                                     std::unique_ptr<EventSink> events) = 0;
  virtual std::optional<StreamHandlerError> OnCancel(const EncodableValue& arguments) = 0;
};

// The interface's listening on a channel; cancels when destroyed.
class EventSubscription {
 public:
  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // Stops the events at once (queued ones are dropped) and tells the native
  // handler. A second call does nothing.
  void Cancel(EncodableValue arguments = {});
  bool active() const { return active_; }

 private:
  friend class EventChannel;
  EventSubscription(Messenger* messenger, std::string channel, uint64_t token);

  Messenger* messenger_;
  std::string channel_;
  uint64_t token_;
  bool active_ = true;
  // Cleared on cancel, so a late listen error is not delivered.
  std::shared_ptr<bool> listening_ = std::make_shared<bool>(true);
};

class EventChannel {
 public:
  // `messenger` must outlive the channel object and its subscriptions.
  EventChannel(Messenger* messenger, std::string name);

  const std::string& name() const { return name_; }

  // Native side. A new "listen" while the interface already listens cancels
  // the earlier listening first, as a new stream replaces the old one.
  void SetStreamHandler(std::shared_ptr<StreamHandler> handler);

  // Interface side: starts listening; `on_event` receives the stream's
  // events (a listen error arrives as a kError event) on the interface
  // thread until the subscription is cancelled or replaced.
  std::unique_ptr<EventSubscription> Listen(EncodableValue arguments,
                                            Messenger::EventReceiver on_event);

 private:
  Messenger* messenger_;
  std::string name_;
};

}  // namespace toolkit
