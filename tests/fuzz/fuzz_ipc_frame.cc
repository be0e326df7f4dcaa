// Frames received on the background service's socket, on either side.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "platform/local_ipc/ipc_wire.h"
#include "tests/fuzz/fuzz_check.h"

namespace wire = velmora::local_ipc::wire;

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto frame = wire::Decode(bytes, &error);
  if (!frame) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(frame->dictionary.values().size() <= wire::kMaxEntries);
  // A frame that was read writes out within the limits and reads back equal.
  // The writer puts keys in order, so the bytes match when the input had
  // them in order too.
  const auto written = wire::Encode(*frame);
  FUZZ_CHECK(written && written->size() == bytes.size());
  const auto again = wire::Decode(*written, &error);
  FUZZ_CHECK(again && again->kind == frame->kind && again->id == frame->id &&
             again->dictionary == frame->dictionary);
  return 0;
}
