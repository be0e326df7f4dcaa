// Messages between the desktop app and the background service, as each side
// reads what the other sent: every message type, and the host id text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "sdks/discovery/osx/discovery_messages.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

using namespace discovery;

// A message that was read writes out to bytes that read back as the same
// message, and a reading only happens for the message's own type byte.
template <class T, class Same>
void ReadAndRewrite(std::string_view bytes, Same same) {
  auto message = DiscoveryMessage::Read<T>(bytes);
  FUZZ_CHECK((message != nullptr) == (!bytes.empty() && static_cast<uint8_t>(bytes[0]) == T::kType));
  if (!message) return;
  const std::string written = message->Write();
  FUZZ_CHECK(!written.empty() && static_cast<uint8_t>(written[0]) == T::kType);
  auto again = DiscoveryMessage::Read<T>(written);
  FUZZ_CHECK(again && same(*message, *again));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  ReadAndRewrite<StartRequest>(bytes, [](const StartRequest& a, const StartRequest& b) {
    return a.host_token == b.host_token && a.auto_start == b.auto_start;
  });
  ReadAndRewrite<StartResponse>(bytes, [](const auto& a, const auto& b) { return a.code == b.code; });
  ReadAndRewrite<StopRequest>(bytes, [](const auto&, const auto&) { return true; });
  ReadAndRewrite<StopResponse>(bytes, [](const auto& a, const auto& b) { return a.code == b.code; });
  ReadAndRewrite<StatusRequest>(bytes, [](const auto&, const auto&) { return true; });
  ReadAndRewrite<StatusResponse>(bytes, [](const StatusResponse& a, const StatusResponse& b) {
    return a.code == b.code && a.state == b.state && a.host_id == b.host_id;
  });

  // The host id read from a status reply: no longer than the bytes, up to the
  // first NUL, and well-formed text.
  if (auto status = DiscoveryMessage::Read<StatusResponse>(bytes)) {
    FUZZ_CHECK(status->host_id.size() <= bytes.size());
    const std::string id = HostIdFromBytes(status->host_id);
    FUZZ_CHECK(id.find('\0') == std::string::npos);
    FUZZ_CHECK(status->host_id.compare(0, id.size(), id) == 0);
    FUZZ_CHECK(IsValidUtf8(id));
  }
  // Valid text stays valid when cut where a character starts (short inputs
  // only: the check is quadratic).
  if (bytes.size() <= 256 && IsValidUtf8(bytes)) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      if ((static_cast<uint8_t>(bytes[i]) & 0xC0) != 0x80) FUZZ_CHECK(IsValidUtf8(bytes.substr(0, i)));
    }
  }
  return 0;
}
