// Clipboard contents and chunk series received from the peer. The input is
// a sequence of frames (two length bytes, big-endian, then the bytes), each
// read as a chunk message; the first frame is also offered as a whole
// content of each type.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/window_x11/fake_pasteboard.h"
#include "remoting/src/remoting_impl/clipboard_handlers/clipboard_handler_osx.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

bool HasNoZeroByte(const std::string& text) {
  return text.find('\0') == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto pasteboard = std::make_shared<window_x11::FakePasteboard>();
  remoting::ClipboardHandlerOSX handler(pasteboard);
  size_t at = 0;
  bool first = true;
  while (size - at >= 2) {
    const size_t length = std::min<size_t>((size_t{data[at]} << 8) | data[at + 1], size - at - 2);
    const std::string frame(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + length;
    if (first) {
      for (int type : {0, 1, 2}) {
        remoting_proto::ClipboardMessage message;
        message.set_type(static_cast<remoting_proto::ClipboardDataType>(type));
        message.set_data(frame);
        handler.OnDataChannelMessage(message);
      }
      first = false;
    }
    remoting_proto::ClipboardChunkMessage chunk;
    if (chunk.ParseFromString(frame)) handler.OnDataChannelChunkMessage(chunk);
  }
  // Whatever reached the clipboard passed the checks.
  const auto contents = pasteboard->contents();
  if (contents.png) FUZZ_CHECK(window_x11::PasteboardImage::FromPNGData(*contents.png).has_value());
  if (contents.text) FUZZ_CHECK(HasNoZeroByte(*contents.text));
  return 0;
}
