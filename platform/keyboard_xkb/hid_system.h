// The HID system's modifier lock state (Caps Lock): find the HID system
// service, open its parameter connection, read and write a lock state. The
// X11 backing keeps the lock in the keyboard extension's locked modifiers.
#pragma once

#include <memory>
#include <string>

namespace keyboard_xkb {

inline constexpr int kIOHIDParamConnectType = 1;
inline constexpr int kIOHIDCapsLockState = 1;

// An open connection to the HID system; closed when destroyed.
class HIDConnection {
 public:
  virtual ~HIDConnection() = default;
  // False when the state cannot be read or written.
  virtual bool GetModifierLockState(int selector, bool* state) = 0;
  virtual bool SetModifierLockState(int selector, bool state) = 0;
};

class HIDService {
 public:
  virtual ~HIDService() = default;
  // Null when the connection cannot be opened.
  virtual std::unique_ptr<HIDConnection> Open(int connect_type) = 0;
};

// The registry of services. Any thread.
class ServiceRegistry {
 public:
  virtual ~ServiceRegistry() = default;
  // Null when there is no such service (here: no "IOHIDSystem" without a
  // display with the keyboard extension).
  virtual std::unique_ptr<HIDService> GetMatchingService(const std::string& name) = 0;

  // The process's registry, backed by $DISPLAY.
  static std::shared_ptr<ServiceRegistry> Default();
};

}  // namespace keyboard_xkb
