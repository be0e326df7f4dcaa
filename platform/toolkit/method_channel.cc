/*
 * Gives a channel name its call interface and holds each call to one answer. Success, Error,
 * NotImplemented and the destructor compete for one atomic flag; the winner hands a MethodReply to
 * the deliver function on its own thread, and getting it to the interface thread is left to that
 * function.
 */
#include "platform/toolkit/method_channel.h"

#include <spdlog/spdlog.h>

#include "platform/toolkit/messenger.h"

namespace toolkit {

MethodReply MethodReply::Success(EncodableValue value) {
  MethodReply reply;
  reply.kind = Kind::kSuccess;
  reply.value = std::move(value);
  return reply;
}

MethodReply MethodReply::Error(std::string code, std::string message, EncodableValue details) {
  MethodReply reply;
  reply.kind = Kind::kError;
  reply.error_code = std::move(code);
  reply.error_message = std::move(message);
  reply.error_details = std::move(details);
  return reply;
}

// A default-made reply already has the kind kNotImplemented.
MethodReply MethodReply::NotImplemented() { return MethodReply(); }

MethodResult::MethodResult(std::function<void(MethodReply)> deliver)
    : deliver_(std::move(deliver)) {}

MethodResult::~MethodResult() {
  // exchange returns the old value, so this branch runs only if no answer came before.
  if (!answered_.exchange(true) && deliver_) {
    spdlog::warn("Method call dropped without an answer");
    deliver_(MethodReply::Error(kNoReplyErrorCode, "The call was dropped without an answer", {}));
  }
}

bool MethodResult::Answer(MethodReply reply) {
  // Reads and sets the flag in one step: of two threads answering together, one sees false and
  // delivers.
  if (answered_.exchange(true)) {
    spdlog::error("Method call answered twice; the second answer is ignored");
    return false;
  }
  // With an empty deliver_ the call still counts as answered and returns true.
  if (deliver_) deliver_(std::move(reply));
  return true;
}

bool MethodResult::Success(EncodableValue value) {
  return Answer(MethodReply::Success(std::move(value)));
}

bool MethodResult::Error(std::string code, std::string message, EncodableValue details) {
  return Answer(MethodReply::Error(std::move(code), std::move(message), std::move(details)));
}

bool MethodResult::NotImplemented() { return Answer(MethodReply::NotImplemented()); }

MethodChannel::MethodChannel(Messenger* messenger, std::string name)
    : messenger_(messenger), name_(std::move(name)) {}

void MethodChannel::SetMethodCallHandler(Handler handler) {
  messenger_->SetCallHandler(name_, std::move(handler));
}

void MethodChannel::InvokeMethod(std::string method, EncodableValue arguments,
                                 ReplyHandler reply) {
  messenger_->Invoke(name_, MethodCall{std::move(method), std::move(arguments)},
                     std::move(reply));
}

}  // namespace toolkit
