/*
 * Turns the dispatcher's input records into protocol messages and sends them over the data
 * channel. Positions become fractions of the rectangle where the picture is drawn, so
 * OnVideoViewportChanged has to supply a usable rectangle before pointer input gets through. Touch
 * contacts are turned into clicks, drags and long presses by their timing. Long presses and the
 * held menu key end in tasks on a separate queue. The public callbacks and those tasks each take
 * `lock_`, which is not recursive, so the private helpers expect it held and must not take it
 * again.
 */
#include "remoting/src/remoting_impl/input_handlers/input_handler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <spdlog/spdlog.h>

#include "api/task_queue/task_queue_factory.h"
#include "api/units/time_delta.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_encoders/video_capture_encoder.h"
#include "remoting/src/remoting_impl/webrtc/time_shared_task_queues.h"
#include "rtc_base/event.h"

namespace remoting {
namespace {

constexpr uint32_t kEscScanCode = 0x01;

// 0 below 0, else at most `max`; not-a-number counts as 0.
float Clamp(float value, float max) {
  // Written as a negated comparison because not-a-number fails every comparison and so ends up
  // here. A test for `value <= 0` would let it through to std::min.
  if (!(value > 0)) return 0;
  return std::min(value, max);
}

// Whether a `width` x `height` picture is the host's screen of `screen_width`
// x `screen_height` scaled down for a narrow link: one of the sizes the
// host's encoder steps down to.
bool IsScaledDown(int32_t width, int32_t height, int32_t screen_width, int32_t screen_height) {
  // Walks down the encoder's steps from the full size. The loop ends when a step repeats the size
  // before it, so it relies on StepSize settling at a smallest size.
  std::pair<int32_t, int32_t> previous{screen_width, screen_height};
  for (int step = 1;; ++step) {
    const auto size = VideoCaptureEncoder::StepSize(screen_width, screen_height, step);
    if (size == previous) return false;  // past the smallest step
    if (size == std::pair<int32_t, int32_t>{width, height}) return true;
    previous = size;
  }
}

bool Finite(float x, float y) { return std::isfinite(x) && std::isfinite(y); }

// Toward zero, bounded; 0 for values that are not finite.
int32_t Trunc(double value) {
  // Not-a-number passes through std::clamp unchanged, so it is caught first. The bound of 1.0e9
  // keeps the cast within int32_t, outside of which it would be undefined.
  if (!std::isfinite(value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -1.0e9, 1.0e9));
}

}  // namespace

// The tap radius is stored squared, to be compared with Distance2 without a square root. At scale
// 1 it is 256, a radius of 16 points. The safety flag is created detached so that it binds to the
// delayed queue and not to the constructing thread.
InputHandler::InputHandler(std::weak_ptr<DataChannelProxy> data_channel,
                           ImGuiRendererBase* overlay, CursorCaptureBase* cursor_capture)
    : data_channel_(std::move(data_channel)),
      tap_radius2_((overlay ? overlay->GetScale() : 1.0f) * 256.0f),
      overlay_(overlay),
      cursor_capture_(cursor_capture),
      safety_(webrtc::PendingTaskSafetyFlag::CreateDetached()) {
  delayed_queue_ = CreateTimeSharedTaskQueueFactory()->CreateTaskQueue(
      "delayed_input", webrtc::TaskQueueFactory::Priority::NORMAL);
}

InputHandler::~InputHandler() {
  // The flag belongs to the queue it is checked on: mark it there, then
  // delete the queue, so no delayed task runs afterwards.
  rtc::Event done;
  // `done` may be captured by reference because the destructor waits for it below. `lock_` must
  // not be held during that wait: a delayed task already running may need it, and neither side
  // would then go on.
  delayed_queue_->PostTask([flag = safety_, &done] {
    flag->SetNotAlive();
    done.Set();
  });
  done.Wait(rtc::Event::kForever);
  delayed_queue_.reset();
  long_press_cancelled_ = true;
  menu_hold_cancelled_ = true;
  data_channel_.reset();
}

void InputHandler::OnUserConfigChanged(const UserConfig& config) {
  std::lock_guard<std::mutex> guard(lock_);
  user_config_ = config;
}

void InputHandler::OnVideoViewportChanged(int32_t x, int32_t y, int32_t w, int32_t h,
                                          int32_t video_width, int32_t video_height) {
  std::lock_guard<std::mutex> guard(lock_);
  rect_x_ = static_cast<float>(x);
  rect_y_ = static_cast<float>(y);
  rect_w_ = static_cast<float>(w);
  rect_h_ = static_cast<float>(h);
  // A picture that is merely scaled down for the link leaves the stored screen size alone. OnMove
  // scales relative movement by that size, so taking over the reduced one would slow the host's
  // pointer whenever the link gets narrow.
  if (!IsScaledDown(video_width, video_height, screen_width_, screen_height_)) {
    screen_width_ = video_width;
    screen_height_ = video_height;
  }
}

// Keys are handled before the viewport check since they have no position, so they work even while
// no picture is shown. True means that the record was of a known kind, not that a message was
// sent: without a channel it is still true.
bool InputHandler::OnInputEvent(const InputEventType& type, const InputEvent& event) {
  std::lock_guard<std::mutex> guard(lock_);
  if (type == kInputEventKey) {
    OnKey(event.key);
    return true;
  }
  // Nothing maps into an empty picture.
  if (!ViewportUsable()) return false;
  // The handlers from here on divide by the width and height of the rectangle and rely on the
  // check above.
  if (type == kInputEventPen) {
    OnPen(event.pen);
    return true;
  }
  if (type != kInputEventMotion) return false;
  switch (event.motion.kind) {
    case kMotionMove:
      OnMove(event.motion);
      return true;
    case kMotionContactDown:
      OnContactDown(event.motion);
      return true;
    case kMotionContactUp:
      OnContactUp(event.motion);
      return true;
    case kMotionButtonDown:
      OnButtonDown(event.motion);
      return true;
    case kMotionButtonUp:
      OnButtonUp(event.motion);
      return true;
    case kMotionWheel:
      OnWheel(event.motion);
      return true;
    default:
      return false;
  }
}

bool InputHandler::Send(const remoting_proto::ControlMessage& message) {
  // The channel is owned elsewhere. Locking the weak pointer keeps it alive for the length of this
  // call; once it is gone the message is dropped.
  std::shared_ptr<DataChannelProxy> channel = data_channel_.lock();
  if (!channel) return false;
  channel->Send(message);
  return true;
}

// Gives fractions from 0 to 1 of the picture. With the rectangle at x 100 and 800 wide, 500 gives
// 0.5, while 50 and 1000 are held at the edges and give 0 and 1.
void InputHandler::SetPointerPosition(const InputEventMotion& event, MouseMessage* mouse) const {
  mouse->set_absolute_x(Clamp(event.x - rect_x_, rect_w_) / rect_w_);
  mouse->set_absolute_y(Clamp(event.y - rect_y_, rect_h_) / rect_h_);
}

// Decides which position goes with buttons, wheel and taps: the event's own in absolute mode, the
// virtual cursor's in relative mode. In absolute mode a negative or non-finite coordinate leaves
// the absolute fields unset.
void InputHandler::ApplyPositionRule(const InputEventMotion& event, MouseMessage* mouse) const {
  if (user_config_.mouse_mode_absolute) {
    if (Finite(event.x, event.y) && event.x >= 0 && event.y >= 0) {
      SetPointerPosition(event, mouse);
    }
  } else {
    mouse->set_absolute_x(virtual_cursor_x_ / rect_w_);
    mouse->set_absolute_y(virtual_cursor_y_ / rect_h_);
  }
  mouse->set_delta_x(Trunc(event.dx));
  mouse->set_delta_y(Trunc(event.dy));
}

float InputHandler::Distance2(const InputEventMotion& a, const InputEventMotion& b) const {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

void InputHandler::SendMouse(remoting_proto::MouseEvent type, const InputEventMotion& event) {
  remoting_proto::ControlMessage message;
  MouseMessage* mouse = message.mutable_mouse_message();
  mouse->set_event_type(type);
  ApplyPositionRule(event, mouse);
  Send(message);
}

// Sends whole units and carries the fraction, so slow movement is not lost. Two deltas of 0.6 give
// 0 with 0.6 left over, then 1 with 0.2 left over. A value that is not finite leaves the carried
// part untouched.
int32_t InputHandler::TakeDelta(double value, double* remainder) {
  if (!std::isfinite(value)) return 0;
  const double total = *remainder + value;
  const int32_t whole = Trunc(total);
  *remainder = total - whole;
  return whole;
}

void InputHandler::OnMove(const InputEventMotion& event) {
  // Only leaving the tap radius cancels a pending long press, so the small jitter of a resting
  // finger does not.
  if (!long_press_cancelled_ && Distance2(event, last_contact_down_) > tap_radius2_) {
    long_press_cancelled_ = true;
  }
  const float sensitivity = std::isfinite(user_config_.sensitivity) ? user_config_.sensitivity : 1;
  // A bad delta must become 0 here. Added to the virtual cursor, not-a-number would make Clamp
  // return 0 and throw the cursor to the edge.
  const float dx = std::isfinite(event.dx) ? event.dx : 0;
  const float dy = std::isfinite(event.dy) ? event.dy : 0;
  remoting_proto::ControlMessage message;
  MouseMessage* mouse = message.mutable_mouse_message();
  mouse->set_event_type(remoting_proto::kMouseMove);
  // A real mouse is placed by its position in both modes. The virtual cursor is for relative
  // movement from other sources, and it is hidden as soon as a position is used.
  if (user_config_.mouse_mode_absolute || event.mouse) {
    if (Finite(event.x, event.y) && event.x >= 0 && event.y >= 0) {
      SetPointerPosition(event, mouse);
      if (overlay_) overlay_->SetVirtualCursorPos(0, 0, false);
    }
  } else {
    // The virtual cursor is kept in points relative to the picture, from 0 to its width. The
    // overlay draws in view points, so the rectangle's origin is added for it.
    virtual_cursor_x_ = Clamp(virtual_cursor_x_ + dx * sensitivity, rect_w_);
    virtual_cursor_y_ = Clamp(virtual_cursor_y_ + dy * sensitivity, rect_h_);
    if (overlay_) {
      overlay_->SetVirtualCursorPos(virtual_cursor_x_ + rect_x_, virtual_cursor_y_ + rect_y_, true);
    }
    mouse->set_absolute_x(virtual_cursor_x_ / rect_w_);
    mouse->set_absolute_y(virtual_cursor_y_ / rect_h_);
  }
  // Scales view points to the host's pixels: with a screen 1920 wide shown 960 wide, a delta of 3
  // is sent as 6 at sensitivity 1. Mouse deltas keep their size apart from the sensitivity.
  const double scale_x = event.mouse ? 1.0 : screen_width_ / static_cast<double>(rect_w_);
  const double scale_y = event.mouse ? 1.0 : screen_height_ / static_cast<double>(rect_h_);
  mouse->set_delta_x(TakeDelta(dx * scale_x * sensitivity, &remainder_x_));
  mouse->set_delta_y(TakeDelta(dy * scale_y * sensitivity, &remainder_y_));
  Send(message);
}

void InputHandler::OnButtonDown(const InputEventMotion& event) {
  // Capture is asked for on a click, and only while a channel exists. The click that triggers it
  // is still sent to the host.
  if (HasChannel() && cursor_capture_ && !cursor_capture_->IsCursorCaptured() &&
      cursor_capture_->IsCursorCaptureRequired()) {
    cursor_capture_->RequestCursorCapture();
    if (overlay_) overlay_->PostCursorCaptureNotification();
  }
  switch (event.button) {
    case kButtonRight:
      return SendMouse(remoting_proto::kMouseRightDown, event);
    case kButtonMiddle:
      return SendMouse(remoting_proto::kMouseMiddleDown, event);
    // Any button value other than right or middle counts as left. OnButtonUp maps the same way, so
    // a press and its release always name the same button.
    default:
      return SendMouse(remoting_proto::kMouseLeftDown, event);
  }
}

void InputHandler::OnButtonUp(const InputEventMotion& event) {
  switch (event.button) {
    case kButtonRight:
      return SendMouse(remoting_proto::kMouseRightUp, event);
    case kButtonMiddle:
      return SendMouse(remoting_proto::kMouseMiddleUp, event);
    default:
      return SendMouse(remoting_proto::kMouseLeftUp, event);
  }
}

void InputHandler::OnWheel(const InputEventMotion& event) {
  remoting_proto::ControlMessage message;
  MouseMessage* mouse = message.mutable_mouse_message();
  mouse->set_event_type(remoting_proto::kMouseWheel);
  // Turns notches back into wheel units: 0.25 becomes 30. A fraction of a unit is cut off and not
  // carried over.
  mouse->set_wheel_delta(Trunc(static_cast<double>(event.wheel) * 120.0));
  ApplyPositionRule(event, mouse);
  Send(message);
}

void InputHandler::OnContactDown(const InputEventMotion& event) {
  // Both stored contacts still describe the previous tap at this point, which is why the new one
  // is saved only at the end of the method. The distance is logged but plays no part in the
  // decision.
  const int64_t previous_press = last_contact_up_.time - last_contact_down_.time;
  const int64_t gap = event.time - last_contact_up_.time;
  spdlog::info("OnMotionDown {} {} {} {} {} {}", previous_press, kSingleTapTimeout, gap,
               kDoubleTapMinTime, Distance2(event, last_contact_down_), tap_radius2_);
  if (previous_press < kSingleTapTimeout && gap < kDoubleTapMinTime) {
    // The left button goes down now and comes up only in OnContactUp, so moving during the second
    // tap drags on the host.
    double_tap_ = true;
    if (HasChannel()) {
      spdlog::info("OnDoubleTapDown {}", event.time);
      SendMouse(remoting_proto::kMouseLeftDown, event);
    }
  } else {
    double_tap_ = false;
    long_press_cancelled_ = false;
    // A posted task cannot be taken back. The number lets an older task see that a newer press has
    // replaced it, even though the cancel flag was cleared again for that press.
    const uint32_t number = ++long_press_number_;
    delayed_queue_->PostDelayedTask(
        webrtc::SafeTask(safety_, [this, number] { RunLongPress(number); }),
        webrtc::TimeDelta::Millis(kHoldDelayMs));
  }
  last_contact_down_ = event;
}

// Runs on the delayed queue, so it needs the lock. It sends a full right click at the place where
// the contact began, not where the finger is now.
void InputHandler::RunLongPress(uint32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  if (number == long_press_number_ && !long_press_cancelled_) {
    if (HasChannel()) {
      spdlog::info("OnLongPress");
      SendMouse(remoting_proto::kMouseRightDown, last_contact_down_);
      SendMouse(remoting_proto::kMouseRightUp, last_contact_down_);
    }
  } else {
    spdlog::info("Long press cancelled {} {} {}", long_press_cancelled_.load(), number,
                 long_press_number_);
  }
}

void InputHandler::OnContactUp(const InputEventMotion& event) {
  const int64_t press = event.time - last_contact_down_.time;
  const float distance2 = Distance2(event, last_contact_down_);
  spdlog::info("OnMotionUp {} {} {} {}", press, kSingleTapTimeout, distance2, tap_radius2_);
  // Set on every lift, so a long press still waiting does nothing when its time comes.
  long_press_cancelled_ = true;
  last_contact_up_ = event;
  // The second tap ends with the release of the button pressed in OnContactDown, however long it
  // lasted or far it moved. Skipping this would leave the button held on the host.
  if (double_tap_) {
    if (HasChannel()) {
      spdlog::info("OnDoubleTapUp {}", event.time);
      SendMouse(remoting_proto::kMouseLeftUp, event);
    }
    double_tap_ = false;
  } else if (press < kSingleTapTimeout && distance2 < tap_radius2_) {
    if (!HasChannel()) return;
    spdlog::info("OnSingleTap {}", event.time);
    // A touch has no earlier move that would have brought the host's cursor here, so one is sent
    // before the click.
    if (user_config_.mouse_mode_absolute && !event.mouse) {
      SendMouse(remoting_proto::kMouseMove, event);
    }
    SendMouse(remoting_proto::kMouseLeftDown, event);
    SendMouse(remoting_proto::kMouseLeftUp, event);
  }
}

// Starts the wait for a held Esc or Start. The active flag makes callers arm it once per hold,
// since key repeats and further gamepad updates arrive while the button is still down.
void InputHandler::ArmMenuHold() {
  menu_hold_active_ = true;
  menu_hold_cancelled_ = false;
  const uint32_t number = ++menu_hold_number_;
  delayed_queue_->PostDelayedTask(
      webrtc::SafeTask(safety_, [this, number] { RunMenuHold(number); }),
      webrtc::TimeDelta::Millis(kHoldDelayMs));
}

void InputHandler::RunMenuHold(uint32_t number) {
  std::lock_guard<std::mutex> guard(lock_);
  // The active flag stays set after the menu opens, so holding on does not open it again; only the
  // release clears it.
  if (number == menu_hold_number_ && !menu_hold_cancelled_) {
    if (cursor_capture_) cursor_capture_->ReleaseCursorCapture();
    if (overlay_) overlay_->ShowMainMenu();
  } else {
    spdlog::info("Long esc cancelled {} {} {}", menu_hold_cancelled_.load(), number,
                 menu_hold_number_);
  }
}

void InputHandler::OnKey(const InputEventKey& event) {
  // Esc is watched here but still goes on to the host below. Repeated downs of a held key fail the
  // active test and do not restart the wait.
  if (event.scan_code == kEscScanCode && !event.key_up && !menu_hold_active_) {
    if (overlay_) overlay_->PostMenuNotification(false);
    ArmMenuHold();
  } else if (event.scan_code == kEscScanCode && event.key_up) {
    menu_hold_cancelled_ = true;
    menu_hold_active_ = false;
  }
  // Zero means absent, and without either code the host would have no key to act on.
  if (event.scan_code == 0 && event.virtual_code == 0) return;
  remoting_proto::ControlMessage message;
  remoting_proto::KeyboardMessage* key = message.mutable_keyboard_message();
  key->set_event_type(event.key_up ? remoting_proto::kKeyUp : remoting_proto::kKeyDown);
  if (event.virtual_code) key->set_virtual_code(event.virtual_code);
  if (event.scan_code) key->set_scan_code(event.scan_code);
  if (event.character) key->set_ascii(event.character);
  Send(message);
}

void InputHandler::OnPen(const InputEventPen& event) {
  remoting_proto::ControlMessage message;
  remoting_proto::PenMessage* pen = message.mutable_pen_message();
  // The same mapping as for the pointer, giving fractions from 0 to 1. The remaining pen values
  // are passed on unchanged.
  pen->set_x(Clamp(static_cast<float>(event.x) - rect_x_, rect_w_) / rect_w_);
  pen->set_y(Clamp(static_cast<float>(event.y) - rect_y_, rect_h_) / rect_h_);
  pen->set_pointer_flags(event.pointer_flags);
  pen->set_key_states(event.key_states);
  pen->set_pen_flags(event.pen_flags);
  pen->set_pen_mask(event.pen_mask);
  pen->set_pressure(event.pressure);
  pen->set_rotation(event.rotation);
  pen->set_tilt_x(event.tilt_x);
  pen->set_tilt_y(event.tilt_y);
  Send(message);
}

void InputHandler::OnGamepadStateChanged(uint8_t index, GamepadState* states) {
  // The index is checked before it is used to read the array of four states.
  if (!states || index >= kMaxGamepads) return;
  std::lock_guard<std::mutex> guard(lock_);
  const GamepadState& s = states[index];
  // A state says which buttons are down now, not what changed. The active flag turns this into a
  // single start per hold, and the first state without Start ends it.
  if ((s.buttons & kGamepadStart) && !menu_hold_active_) {
    if (overlay_) overlay_->PostMenuNotification(true);
    ArmMenuHold();
  } else if (!(s.buttons & kGamepadStart)) {
    menu_hold_cancelled_ = true;
    menu_hold_active_ = false;
  }
  // Values that are not numbers are sent as 0.
  auto f = [](float v) { return std::isfinite(v) ? v : 0.0f; };
  remoting_proto::ControlMessage message;
  remoting_proto::GamepadMessage* pad = message.mutable_gamepad_message();
  pad->set_gamepad_id(index);
  pad->set_buttons(static_cast<int32_t>(s.buttons));
  pad->set_left_trigger(f(s.left_trigger));
  pad->set_right_trigger(f(s.right_trigger));
  pad->set_thumb_rx(f(s.right_stick_x));
  pad->set_thumb_ry(f(s.right_stick_y));
  pad->set_thumb_lx(f(s.left_stick_x));
  pad->set_thumb_ly(f(s.left_stick_y));
  Send(message);
}

void InputHandler::OnGamepadConnectionChanged(uint8_t index, bool connected) {
  std::lock_guard<std::mutex> guard(lock_);
  // Without a channel the change is dropped and not kept for later, which is why the gamepads
  // should be started only once the channel exists.
  if (!HasChannel()) return;
  spdlog::info("Gamepad connected {} {}", index, connected);
  remoting_proto::ControlMessage message;
  message.mutable_gamepad_connection_message()->set_gamepad_id(index);
  message.mutable_gamepad_connection_message()->set_connected(connected);
  Send(message);
}

}  // namespace remoting
