// An in-memory HID system for tests: one Caps Lock state, and switches for a
// missing service and a connection that cannot be opened.
#pragma once

#include <atomic>

#include "platform/keyboard_xkb/hid_system.h"

namespace keyboard_xkb {

class FakeServiceRegistry : public ServiceRegistry {
 public:
  std::unique_ptr<HIDService> GetMatchingService(const std::string& name) override;

  std::atomic<bool> has_service{true};
  std::atomic<bool> can_open{true};
  std::atomic<bool> caps_lock{false};
  std::atomic<int> writes{0};
};

}  // namespace keyboard_xkb
