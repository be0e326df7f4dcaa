// The interface's side of the native method channel: one call as a Task
// whose answer comes back on the state layer's loop.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/state/provider.h"
#include "platform/toolkit/encodable_value.h"
#include "platform/toolkit/method_channel.h"

namespace velmora::providers {

inline constexpr char kNativeChannelName[] = "com.velmora.velmora/native";
inline constexpr char kAppEventChannelName[] = "gamelist_plugin_event_channel";

// A native call that answered with an error, was not implemented, or could
// not be made.
class NativeCallError : public std::runtime_error {
 public:
  NativeCallError(std::string code, const std::string& message)
      : std::runtime_error(code + (message.empty() ? "" : ": " + message)),
        code(std::move(code)) {}
  std::string code;
};

// A client of the native method channel, made on the messenger configured
// in the workspace state settings. UI loop only.
class NativeChannelClient {
 public:
  NativeChannelClient();

  // The success value of `method`; fails with NativeCallError. The answer
  // is handed over on `ref`'s container loop (dropped once it has gone).
  state::Task<toolkit::EncodableValue> invoke(state::Ref& ref, const std::string& method,
                                              toolkit::EncodableValue arguments = {});

 private:
  std::unique_ptr<toolkit::MethodChannel> channel_;
};

// The integer of a channel answer, or none for any other kind of value.
std::optional<std::int64_t> asInteger(const toolkit::EncodableValue& value);

}  // namespace velmora::providers
