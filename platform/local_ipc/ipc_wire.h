// The frame carried by one SOCK_SEQPACKET packet between a connection and a
// listener:
//   u8 kind (1 request, 2 reply, 3 termination notice), u64 LE id,
//   u32 LE entry count, then per entry: u32 LE key length, key,
//   u32 LE value length, value.
// Nothing may follow the last entry; keys are unique.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/local_ipc/local_ipc.h"

namespace velmora::local_ipc::wire {

inline constexpr size_t kMaxFrameSize = 64 * 1024;
inline constexpr uint32_t kMaxEntries = 64;

enum class Kind : uint8_t { kRequest = 1, kReply = 2, kTerminationNotice = 3 };

struct Frame {
  Kind kind = Kind::kRequest;
  uint64_t id = 0;
  Dictionary dictionary;
};

// Empty when the frame would exceed kMaxFrameSize or kMaxEntries.
std::optional<std::string> Encode(const Frame& frame);
// Nothing, with the reason in `error`, for any malformed frame.
std::optional<Frame> Decode(std::string_view bytes, std::string* error);

}  // namespace velmora::local_ipc::wire
