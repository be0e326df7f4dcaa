/*
 * Turns a call on the native method channel into a Task. The channel is made once, in the
 * constructor, from the configured messenger; invoke then fails at once if there was none, or
 * sends the method and settles the Task from a closure posted to the container's loop, with
 * replies other than success becoming a NativeCallError.
 */
#include "common_code/src/providers/native_channel.h"

#include "common_code/src/providers/workspace_state_settings.h"

namespace velmora::providers {

NativeChannelClient::NativeChannelClient() {
  // The messenger is looked up only here, so a client made before one is configured stays
  // unavailable.
  if (auto* messenger = workspaceStateSettings().messenger) {
    channel_ = std::make_unique<toolkit::MethodChannel>(messenger, kNativeChannelName);
  }
}

state::Task<toolkit::EncodableValue> NativeChannelClient::invoke(state::Ref& ref,
                                                                 const std::string& method,
                                                                 toolkit::EncodableValue arguments) {
  if (!channel_) {
    return state::Task<toolkit::EncodableValue>::FromError(
        std::make_exception_ptr(NativeCallError("UNAVAILABLE", "Native channel not available")));
  }
  state::Completer<toolkit::EncodableValue> done;
  // Only the poster is taken from ref. The reply callback holds copies and neither ref nor this
  // client, so it touches neither when the answer comes late.
  auto post = ref.container().poster();
  channel_->InvokeMethod(method, std::move(arguments),
                         [done, post, method](const toolkit::MethodReply& reply) {
                           post([done, reply, method] {
                             switch (reply.kind) {
                               case toolkit::MethodReply::Kind::kSuccess:
                                 done.Complete(reply.value);
                                 break;
                               case toolkit::MethodReply::Kind::kError:
                                 done.Fail(NativeCallError(reply.error_code, reply.error_message));
                                 break;
                               case toolkit::MethodReply::Kind::kNotImplemented:
                                 done.Fail(NativeCallError("NOT_IMPLEMENTED", method));
                                 break;
                             }
                           });
                         });
  return done.task();
}

std::optional<std::int64_t> asInteger(const toolkit::EncodableValue& value) {
  if (const auto* v = value.GetIf<std::int64_t>()) return *v;
  return std::nullopt;
}

}  // namespace velmora::providers
