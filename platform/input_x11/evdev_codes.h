// Our virtual key codes (the macOS key codes, ANSI layout) as Linux input
// event codes (linux/input-event-codes.h), the one table for every
// backing: XTest takes them + 8 as X key codes, the Wayland compositor
// takes them as they are.
#pragma once

#include <cstdint>
#include <optional>

namespace input_x11 {

// None for a key code without a key here.
std::optional<uint16_t> EvdevCodeOfKey(uint16_t keycode);

}  // namespace input_x11
