// The host's mouse injection: moves, buttons and wheel of the received mouse
// messages become pointer input of the host's desktop. Positions map onto
// the rectangle the capture grabs, as the core hands it over, else onto the
// main display.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "api/sequence_checker.h"
#include "platform/input_x11/events.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "rtc_base/thread_annotations.h"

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
  // The signaling thread too: kept for the moves that follow, so that a
  // position in a picture lands on the pixel the picture showed there, even
  // after the monitors changed.
  void SetCapturedDisplay(const std::optional<DisplayRect>& rect) override;
  // The capture's queue, through the core.
  void OnCursorVisibilityChanged(bool visible) override;
  void OnDesktopSizeChanged() override;
  // Signaling thread: the channel closed, or the session is disconnected,
  // failed or closed.
  void OnChannelClosed() override { ReleaseHeld(); }
  void ReleaseHeld() override;

  bool cursor_visible() const { return cursor_visible_; }

 private:
  void Move(const remoting_proto::MouseMessage& message) RTC_RUN_ON(sequence_);
  void Button(const remoting_proto::MouseMessage& message);
  void Wheel(const remoting_proto::MouseMessage& message);

  // The thread of the messages and of the captured display, bound at the
  // first of them.
  webrtc::SequenceChecker sequence_;
  std::shared_ptr<input_x11::EventSystem> events_;
  std::unique_ptr<input_x11::EventSource> source_;  // mouse moves only
  std::optional<input_x11::Rect> captured_display_ RTC_GUARDED_BY(sequence_);
  std::atomic<bool> cursor_visible_{true};
  std::set<input_x11::MouseButton> held_buttons_;
};

}  // namespace remoting
