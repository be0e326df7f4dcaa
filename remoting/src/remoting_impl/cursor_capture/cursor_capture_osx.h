// Cursor capture on the local desktop: the cursor is hidden and detached
// from the mouse, so that mouse motion arrives only as deltas while the
// cursor stays where it was.
//
// Request and release may come from any thread (the signaling thread, the
// input handler's timer); the window-system work always runs on the main
// thread, which applies the newest wanted state.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {

// On Linux: SDL2 relative mouse mode via platform/window_x11.
class CursorCaptureOSX : public CursorCaptureBase {
 public:
  // Main thread.
  CursorCaptureOSX();
  ~CursorCaptureOSX() override;

  void RequestCursorCapture() override;
  // Runs in full whether or not the cursor was captured.
  void ReleaseCursorCapture() override;

 private:
  void Apply();

  const std::thread::id main_thread_;
  // The state the main thread is to apply, shared with posted tasks that
  // may outlive the object.
  std::shared_ptr<std::atomic<bool>> wanted_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace remoting
