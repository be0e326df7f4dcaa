// Method channels: named, in-process call paths between the interface and
// the native side. The interface invokes a method with arguments; the native
// handler answers once with a success value, an error or "not implemented".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/toolkit/encodable_value.h"

namespace toolkit {

class Messenger;

struct MethodCall {
  std::string method;
  // Null when the caller sent no arguments.
  EncodableValue arguments;
};

// The answer to one call, as the caller receives it.
struct MethodReply {
  enum class Kind { kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNotImplemented;
  EncodableValue value;  // kSuccess
  std::string error_code;
  std::string error_message;
  EncodableValue error_details;

  static MethodReply Success(EncodableValue value);
  static MethodReply Error(std::string code, std::string message, EncodableValue details);
  static MethodReply NotImplemented();
};

// Error code given to the caller when a handler drops its result unanswered.
inline constexpr char kNoReplyErrorCode[] = "NO_REPLY";

// The one-shot answer of a call, handed to the native handler. It may be
// answered from any thread; the first answer wins and later ones are
// refused (false) and logged. A result dropped unanswered answers the caller
// with kNoReplyErrorCode so that no caller waits forever.
class MethodResult {
 public:
  explicit MethodResult(std::function<void(MethodReply)> deliver);
  ~MethodResult();
  MethodResult(const MethodResult&) = delete;
  MethodResult& operator=(const MethodResult&) = delete;

  bool Success(EncodableValue value = {});
  bool Error(std::string code, std::string message = {}, EncodableValue details = {});
  bool NotImplemented();
  bool answered() const { return answered_.load(); }

 private:
  bool Answer(MethodReply reply);

  std::atomic<bool> answered_{false};
  std::function<void(MethodReply)> deliver_;
};

class MethodChannel {
 public:
  // Interface thread. The result may be answered later, from any thread.
  using Handler = std::function<void(const MethodCall&, std::unique_ptr<MethodResult>)>;
  // Interface thread, exactly once per call.
  using ReplyHandler = std::function<void(const MethodReply&)>;

  // `messenger` must outlive the channel object. Handlers are kept by the
  // messenger under the channel's name, not by this object.
  MethodChannel(Messenger* messenger, std::string name);

  const std::string& name() const { return name_; }

  // Native side: serves calls on this channel; an empty handler removes it,
  // after which calls answer "not implemented".
  void SetMethodCallHandler(Handler handler);

  // Interface side: sends the call. Calls to a channel without a handler are
  // answered "not implemented".
  void InvokeMethod(std::string method, EncodableValue arguments = {},
                    ReplyHandler reply = {});

 private:
  Messenger* messenger_;
  std::string name_;
};

}  // namespace toolkit
