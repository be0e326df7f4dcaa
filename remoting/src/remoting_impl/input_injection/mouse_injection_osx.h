// The host's mouse injection: moves, buttons and wheel of the received mouse
// messages become pointer input of the host's main display.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>

#include "platform/input_x11/events.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {

// On Linux: XTest via platform/input_x11.
class MouseInjectionOSX : public InputInjectionMouseInterface {
 public:
  // Largest wheel amount of one message, per axis: 20 notches. Anything
  // beyond is taken as 20 notches, so one message cannot flood the desktop.
  static constexpr int32_t kMaxWheelDelta = 20 * 120;

  // Null: the process's display.
  explicit MouseInjectionOSX(std::shared_ptr<input_x11::EventSystem> events = nullptr);
  // Releases the buttons that are still held.
  ~MouseInjectionOSX() override;

  // Signaling thread, one message at a time.
  void OnMessage(const remoting_proto::ControlMessage& message) override;
  // The capture's queue, through the core.
  void OnCursorVisibilityChanged(bool visible) override;
  void OnDesktopSizeChanged() override;
  // Signaling thread: the channel closed, or the session is disconnected,
  // failed or closed.
  void OnChannelClosed() override { ReleaseHeld(); }
  void ReleaseHeld() override;

  bool cursor_visible() const { return cursor_visible_; }

 private:
  void Move(const remoting_proto::MouseMessage& message);
  void Button(const remoting_proto::MouseMessage& message);
  void Wheel(const remoting_proto::MouseMessage& message);

  std::shared_ptr<input_x11::EventSystem> events_;
  std::unique_ptr<input_x11::EventSource> source_;  // mouse moves only
  std::atomic<bool> cursor_visible_{true};
  std::set<input_x11::MouseButton> held_buttons_;
};

}  // namespace remoting
