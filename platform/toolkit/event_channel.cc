/*
 * Builds streams on top of the messenger's calls and events. The native side answers "listen" and
 * "cancel" through one call handler, whose StreamState is shared with the sinks it hands out; a
 * sink checks that state and then queues its event with SendEvent. The interface side installs an
 * event receiver, invokes "listen" and holds a subscription whose token tells its receiver from a
 * later one. Cancelling removes the receiver at once, while the native handler hears of it only
 * when the queued "cancel" call runs.
 */
#include "platform/toolkit/event_channel.h"

namespace toolkit {
namespace {

// Shared by the channel's call handler and the sinks it hands out.
struct StreamState {
  std::shared_ptr<StreamHandler> handler;
  // Bumped by every listen and cancel; a sink sends only while the
  // generation it was made for is the active one.
  std::atomic<uint64_t> generation{0};
  // Needed beside the generation: a refused listen leaves the generation equal to its sink's, so
  // only this flag silences that sink.
  std::atomic<bool> active{false};
};

class ChannelEventSink : public EventSink {
 public:
  ChannelEventSink(Messenger* messenger, std::string channel, std::weak_ptr<StreamState> state,
                   uint64_t generation)
      : messenger_(messenger),
        channel_(std::move(channel)),
        state_(std::move(state)),
        generation_(generation) {}

  void Success(EncodableValue event) override {
    StreamEvent e;
    e.kind = StreamEvent::Kind::kEvent;
    e.value = std::move(event);
    Send(std::move(e));
  }
  void Error(std::string code, std::string message, EncodableValue details) override {
    StreamEvent e;
    e.kind = StreamEvent::Kind::kError;
    e.error_code = std::move(code);
    e.error_message = std::move(message);
    e.error_details = std::move(details);
    Send(std::move(e));
  }
  void EndOfStream() override {
    StreamEvent e;
    e.kind = StreamEvent::Kind::kEndOfStream;
    Send(std::move(e));
  }

 private:
  void Send(StreamEvent event) {
    // Fails once SetStreamHandler has replaced or removed the call handler that owned the state,
    // so sinks of the old handler go quiet.
    auto state = state_.lock();
    if (!state || !state->active || state->generation != generation_) return;
    messenger_->SendEvent(channel_, std::move(event));
  }

  Messenger* messenger_;
  std::string channel_;
  // Weak because a stream handler usually keeps its sink: with a strong pointer, state, handler
  // and sink would own each other in a ring.
  std::weak_ptr<StreamState> state_;
  uint64_t generation_;
};

void ReplyWith(MethodResult& result, const std::optional<StreamHandlerError>& error) {
  if (error) {
    result.Error(error->code, error->message, error->details);
  } else {
    result.Success();
  }
}

}  // namespace

EventChannel::EventChannel(Messenger* messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void EventChannel::SetStreamHandler(std::shared_ptr<StreamHandler> handler) {
  if (!handler) {
    messenger_->SetCallHandler(name_, {});
    return;
  }
  auto state = std::make_shared<StreamState>();
  state->handler = std::move(handler);
  Messenger* messenger = messenger_;
  std::string name = name_;
  // The closure copies the messenger and the name instead of capturing `this`, as the messenger
  // may keep it longer than the channel object lives.
  messenger_->SetCallHandler(
      name_, [state, messenger, name](const MethodCall& call,
                                      std::unique_ptr<MethodResult> result) {
        if (call.method == "listen") {
          if (state->active) {
            // Switched off before OnCancel, so an event the handler sends from inside it is
            // dropped. With a first listen at generation 1, a second one makes it 2 here and 3
            // below; the first sink, made with 1, no longer matches.
            state->active = false;
            ++state->generation;
            state->handler->OnCancel(EncodableValue());
          }
          uint64_t generation = ++state->generation;
          // Set before OnListen, so the handler can already send events from inside that call.
          state->active = true;
          auto sink = std::make_unique<ChannelEventSink>(messenger, name, state, generation);
          auto error = state->handler->OnListen(call.arguments, std::move(sink));
          if (error) state->active = false;
          ReplyWith(*result, error);
        } else if (call.method == "cancel") {
          // Also reached after a refused listen, whose subscription still sends "cancel" when it
          // ends.
          if (!state->active) {
            result->Error("error", "No active stream to cancel");
            return;
          }
          state->active = false;
          ++state->generation;
          ReplyWith(*result, state->handler->OnCancel(call.arguments));
        } else {
          result->NotImplemented();
        }
      });
}

std::unique_ptr<EventSubscription> EventChannel::Listen(EncodableValue arguments,
                                                        Messenger::EventReceiver on_event) {
  // The receiver is in place before "listen" is queued, so events sent during OnListen find it.
  uint64_t token = messenger_->SetEventReceiver(name_, on_event);
  std::unique_ptr<EventSubscription> subscription(
      new EventSubscription(messenger_, name_, token));
  std::weak_ptr<bool> listening = subscription->listening_;
  messenger_->Invoke(name_, MethodCall{"listen", std::move(arguments)},
                     [on_event, listening](const MethodReply& reply) {
                       if (reply.kind == MethodReply::Kind::kSuccess || !on_event) return;
                       auto still = listening.lock();
                       // Destroying the subscription expires the pointer; an explicit Cancel
                       // clears the flag while the object lives on.
                       if (!still || !*still) return;
                       StreamEvent e;
                       e.kind = StreamEvent::Kind::kError;
                       if (reply.kind == MethodReply::Kind::kError) {
                         e.error_code = reply.error_code;
                         e.error_message = reply.error_message;
                         e.error_details = reply.error_details;
                       } else {
                         e.error_code = "NOT_IMPLEMENTED";
                         e.error_message = "No stream handler on this channel";
                       }
                       on_event(e);
                     });
  return subscription;
}

EventSubscription::EventSubscription(Messenger* messenger, std::string channel, uint64_t token)
    : messenger_(messenger), channel_(std::move(channel)), token_(token) {}

EventSubscription::~EventSubscription() { Cancel(); }

void EventSubscription::Cancel(EncodableValue arguments) {
  // The destructor comes through here too, so an explicit Cancel followed by destruction sends one
  // "cancel".
  if (!active_) return;
  active_ = false;
  *listening_ = false;
  // A later listening has replaced this one: leave the native side to it.
  if (!messenger_->RemoveEventReceiver(channel_, token_)) return;
  messenger_->Invoke(channel_, MethodCall{"cancel", std::move(arguments)}, {});
}

}  // namespace toolkit
