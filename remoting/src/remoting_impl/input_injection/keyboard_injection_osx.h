// The host's keyboard injection: every received keyboard message becomes a
// key event of the host's desktop, Caps Lock a change of the lock state.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include "platform/input_x11/events.h"
#include "platform/keyboard_xkb/hid_system.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {

// On Linux: XTest and Xkb via platform/input_x11 and platform/keyboard_xkb.
class KeyboardInjectionOSX : public InputInjectionKeyboardInterface {
 public:
  // Builds the scan-code map. Null arguments take the process's display.
  explicit KeyboardInjectionOSX(std::shared_ptr<input_x11::EventSystem> events = nullptr,
                                std::shared_ptr<keyboard_xkb::ServiceRegistry> services = nullptr);
  // Releases every key that is still held, so that a session that ends in
  // the middle of a key press leaves no key down on the host.
  ~KeyboardInjectionOSX() override;

  // Signaling thread, one message at a time.
  void OnMessage(const remoting_proto::ControlMessage& message) override;
  // Signaling thread: the channel closed, or the session is disconnected,
  // failed or closed. A key held through XTest repeats until it is
  // released, so nothing stays held once the viewer is gone.
  void OnChannelClosed() override { ReleaseHeld(); }
  void ReleaseHeld() override;

  // PC set-1 scan code -> virtual key code, fixed for the injector's life.
  const std::map<uint32_t, uint16_t>& scan_code_map() const { return scan_codes_; }

 private:
  void InjectKey(const remoting_proto::KeyboardMessage& message);
  void ToggleCapsLock();

  std::shared_ptr<input_x11::EventSystem> events_;
  std::shared_ptr<keyboard_xkb::ServiceRegistry> services_;
  std::map<uint32_t, uint16_t> scan_codes_;
  std::set<uint16_t> held_keys_;  // key codes posted down and not yet up
};

}  // namespace remoting
