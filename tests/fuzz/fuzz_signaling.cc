// Signaling payloads from the broker: Base64 text, raw deflate, and the
// protocol messages read from the inflated bytes and from the data channel.
//
// The first byte picks the stage the rest enters at: 0 the broker's text (the
// whole path the channel takes), 1 deflate bytes, 2 a signaling message,
// 3 a control message.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/signaling_channel/signaling_codec.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

// Reused across runs, as the channel reuses its scratch buffer.
std::vector<unsigned char>& InflateBuffer() {
  static std::vector<unsigned char> buffer;
  return buffer;
}

template <class Message>
void ParseMessage(std::string_view bytes) {
  Message message;
  if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return;
  // What was read writes out and reads back as the same message.
  const std::string written = message.SerializeAsString();
  Message again;
  FUZZ_CHECK(again.ParseFromString(written));
  FUZZ_CHECK(again.SerializeAsString() == written);
}

std::string Inflate(std::string_view deflated) {
  std::string payload = remoting::Decompress(deflated, InflateBuffer());
  FUZZ_CHECK(payload.size() <= remoting::kMaxInflatedSize);
  return payload;
}

void FromBrokerText(std::string_view text) {
  std::string decoded = "stale";
  const char* reason = remoting::Base64Decode(text, &decoded);
  if (reason) {
    FUZZ_CHECK(decoded.empty());
    return;
  }
  size_t padding = 0;
  while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  FUZZ_CHECK(decoded.size() == (text.empty() ? 0 : text.size() / 4 * 3 - padding));
  std::string again;
  FUZZ_CHECK(remoting::Base64Decode(remoting::Base64Encode(decoded), &again) == nullptr);
  FUZZ_CHECK(again == decoded);
  ParseMessage<remoting_proto::SignalingMessage>(Inflate(decoded));
}

void FromDeflate(std::string_view deflated) {
  const std::string payload = Inflate(deflated);
  // A lower cap keeps a result that fits and refuses one that does not.
  constexpr size_t kSmallCap = 512;
  const std::string capped = remoting::Decompress(deflated, InflateBuffer(), kSmallCap);
  FUZZ_CHECK(capped == (payload.size() <= kSmallCap ? payload : std::string()));
  // What inflates also survives the sending side's round trip.
  std::vector<unsigned char> deflate_buffer;
  FUZZ_CHECK(Inflate(remoting::Compress(payload, deflate_buffer)) == payload);
  ParseMessage<remoting_proto::SignalingMessage>(payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0]) {
    case 0:
      FromBrokerText(rest);
      break;
    case 1:
      FromDeflate(rest);
      break;
    case 2:
      ParseMessage<remoting_proto::SignalingMessage>(rest);
      break;
    case 3:
      ParseMessage<remoting_proto::ControlMessage>(rest);
      break;
    default:
      break;
  }
  return 0;
}
