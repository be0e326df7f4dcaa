// Control messages from the viewer through the host's injectors: whatever
// the bytes, nothing crashes, no posted position leaves the display, no wheel
// amount passes the bound, and every key or button left down is released
// at teardown.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include <spdlog/spdlog.h>

#include "platform/input_x11/fake_events.h"
#include "platform/keyboard_xkb/fake_hid_system.h"
#include "remoting/src/remoting_impl/input_injection/keyboard_injection_osx.h"
#include "remoting/src/remoting_impl/input_injection/mouse_injection_osx.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();

using input_x11::EventType;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const input_x11::Rect bounds{{0, 0}, {1440, 900}};
  auto events = std::make_shared<input_x11::FakeEventSystem>(bounds);
  auto hid = std::make_shared<keyboard_xkb::FakeServiceRegistry>();
  {
    remoting::KeyboardInjectionOSX keyboard(events, hid);
    remoting::MouseInjectionOSX mouse(events);
    // The input is a series of messages, each preceded by its length byte;
    // a first byte with the low bit set hides the cursor.
    if (size > 0) mouse.OnCursorVisibilityChanged((data[0] & 1) == 0);
    size_t at = size > 0 ? 1 : 0;
    while (at < size) {
      const size_t length = std::min<size_t>(data[at], size - at - 1);
      remoting_proto::ControlMessage message;
      if (message.ParseFromArray(data + at + 1, static_cast<int>(length))) {
        mouse.OnMessage(message);
        keyboard.OnMessage(message);
      }
      at += 1 + length;
    }
    for (const auto& event : events->posted()) {
      if (event.type() == EventType::kMouseMoved) {
        // Absolute moves land on the display; relative ones where the cursor
        // was, which is on the display too.
        const auto p = event.location();
        FUZZ_CHECK(p.x >= 0 && p.x <= 1439 && p.y >= 0 && p.y <= 899);
      }
      if (event.type() == EventType::kScrollWheel) {
        FUZZ_CHECK(event.wheel(1) >= -remoting::MouseInjectionOSX::kMaxWheelDelta &&
                   event.wheel(1) <= remoting::MouseInjectionOSX::kMaxWheelDelta);
        FUZZ_CHECK(event.wheel(2) >= -remoting::MouseInjectionOSX::kMaxWheelDelta &&
                   event.wheel(2) <= remoting::MouseInjectionOSX::kMaxWheelDelta);
      }
    }
  }
  // Downs and ups balance once the injectors are gone.
  std::map<uint32_t, int> keys, buttons;
  for (const auto& event : events->posted()) {
    switch (event.type()) {
      case EventType::kKeyDown: keys[event.keycode()] = 1; break;
      case EventType::kKeyUp: keys[event.keycode()] = 0; break;
      case EventType::kLeftMouseDown:
      case EventType::kRightMouseDown:
      case EventType::kOtherMouseDown: buttons[static_cast<uint32_t>(event.button())] = 1; break;
      case EventType::kLeftMouseUp:
      case EventType::kRightMouseUp:
      case EventType::kOtherMouseUp: buttons[static_cast<uint32_t>(event.button())] = 0; break;
      default: break;
    }
  }
  for (const auto& [key, down] : keys) FUZZ_CHECK(down == 0);
  for (const auto& [button, down] : buttons) FUZZ_CHECK(down == 0);
  return 0;
}
