// The viewer's translator from local input to the host: one ControlMessage
// per action, pointer positions normalised over the rectangle in which the
// video is drawn, absolute and relative mouse, touch gestures, and the
// menu opened by holding Esc or START.
//
// Threads: every public operation runs on the main thread; the long-press
// and menu-hold tasks run on the "delayed_input" queue. One lock guards the
// handler's state against those tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "api/scoped_refptr.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "api/task_queue/task_queue_base.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_interface.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"
#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/user_config.h"

namespace remoting {

class CursorCaptureBase;
class ImGuiRendererBase;

// The receiver of the renderer's picture rectangle (view points) and the
// decoded video size (pixels). Main thread.
// The renderer tells the handler where the picture lies in the view.
using VideoViewportObserver = VideoRendererInterface::VideoViewportObserver;

class InputHandler : public InputDispatcherObserver,
                     public UserConfigObserverInterface,
                     public VideoViewportObserver {
 public:
  static constexpr int64_t kSingleTapTimeout = 150;
  static constexpr int64_t kDoubleTapMinTime = 150;
  static constexpr int64_t kHoldDelayMs = 500;

  // Neither `overlay` nor `cursor_capture` (may be null) is owned.
  InputHandler(std::weak_ptr<DataChannelProxy> data_channel, ImGuiRendererBase* overlay,
               CursorCaptureBase* cursor_capture);
  // No delayed task runs afterwards.
  ~InputHandler() override;
  InputHandler(const InputHandler&) = delete;
  InputHandler& operator=(const InputHandler&) = delete;

  bool OnInputEvent(const InputEventType& type, const InputEvent& event) override;
  void OnGamepadConnectionChanged(uint8_t index, bool connected) override;
  void OnGamepadStateChanged(uint8_t index, GamepadState* states) override;
  void OnUserConfigChanged(const UserConfig& config) override;
  void OnVideoViewportChanged(int32_t x, int32_t y, int32_t w, int32_t h, int32_t video_width,
                              int32_t video_height) override;

 private:
  using MouseMessage = remoting_proto::MouseMessage;

  // Each takes lock_ held.
  bool ViewportUsable() const { return rect_w_ > 0 && rect_h_ > 0; }
  void SetPointerPosition(const InputEventMotion& event, MouseMessage* mouse) const;
  void ApplyPositionRule(const InputEventMotion& event, MouseMessage* mouse) const;
  float Distance2(const InputEventMotion& a, const InputEventMotion& b) const;
  void SendMouse(remoting_proto::MouseEvent type, const InputEventMotion& event);
  bool Send(const remoting_proto::ControlMessage& message);
  bool HasChannel() const { return !data_channel_.expired(); }
  void OnMove(const InputEventMotion& event);
  void OnButtonDown(const InputEventMotion& event);
  void OnButtonUp(const InputEventMotion& event);
  void OnWheel(const InputEventMotion& event);
  void OnContactDown(const InputEventMotion& event);
  void OnContactUp(const InputEventMotion& event);
  void OnKey(const InputEventKey& event);
  void OnPen(const InputEventPen& event);
  void ArmMenuHold();
  // Delayed tasks (queue thread; take lock_ themselves).
  void RunLongPress(uint32_t number);
  void RunMenuHold(uint32_t number);
  // A move's delta with the remainder of earlier moves carried over, so
  // that slow motion adds up instead of rounding away or drifting.
  int32_t TakeDelta(double value, double* remainder);

  std::mutex lock_;
  std::weak_ptr<DataChannelProxy> data_channel_;
  UserConfig user_config_;
  float tap_radius2_;
  bool double_tap_ = false;
  float virtual_cursor_x_ = 0;
  float virtual_cursor_y_ = 0;
  double remainder_x_ = 0;
  double remainder_y_ = 0;
  std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> delayed_queue_;
  std::atomic<bool> long_press_cancelled_{true};
  uint32_t long_press_number_ = 0;
  std::atomic<bool> menu_hold_cancelled_{true};
  std::atomic<bool> menu_hold_active_{false};
  uint32_t menu_hold_number_ = 0;
  InputEventMotion last_contact_down_;
  InputEventMotion last_contact_up_;
  ImGuiRendererBase* const overlay_;
  CursorCaptureBase* const cursor_capture_;
  float rect_x_ = 240, rect_y_ = 0, rect_w_ = 1920, rect_h_ = 1080;
  // The host's screen size behind the pictures, in pixels: relative moves
  // are scaled to it. Behind a narrow link the host sends its screen
  // scaled down (one of its size steps), and a picture of such a size
  // leaves the screen size as it was; any other picture size is the
  // screen's own.
  int32_t screen_width_ = 1920, screen_height_ = 1080;
  rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety_;
};

}  // namespace remoting
