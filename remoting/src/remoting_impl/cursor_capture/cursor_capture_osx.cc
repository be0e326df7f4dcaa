/*
 * Records the wanted capture state in a shared flag, then applies it to the cursor: directly on
 * the constructing thread, through a posted task from any other.
 */
#include "remoting/src/remoting_impl/cursor_capture/cursor_capture_osx.h"

#include <spdlog/spdlog.h>

#include "platform/window_x11/cursor.h"
#include "platform/window_x11/main_loop.h"

namespace remoting {
namespace {

void ApplyOnMainThread(bool captured) {
  if (captured) {
    window_x11::Cursor::Hide();
    window_x11::AssociateMouseAndCursorPosition(false);
  } else {
    // Undoes capture in reverse order, so the cursor follows the mouse again before it becomes
    // visible.
    window_x11::AssociateMouseAndCursorPosition(true);
    window_x11::Cursor::Unhide();
  }
}

}  // namespace

CursorCaptureOSX::CursorCaptureOSX() : main_thread_(std::this_thread::get_id()) {}

CursorCaptureOSX::~CursorCaptureOSX() = default;

void CursorCaptureOSX::RequestCursorCapture() {
  spdlog::info("Requesting cursor capture");
  *wanted_ = true;
  set_captured(true);
  Apply();
}

void CursorCaptureOSX::ReleaseCursorCapture() {
  spdlog::info("Releasing cursor capture");
  *wanted_ = false;
  set_captured(false);
  Apply();
}

void CursorCaptureOSX::Apply() {
  if (std::this_thread::get_id() == main_thread_) {
    ApplyOnMainThread(*wanted_);
    return;
  }
  // The flag is read when the task runs: if a request and a release are both queued by then, both
  // tasks apply false.
  window_x11::MainLoop::Shared().PostTask([wanted = wanted_] { ApplyOnMainThread(*wanted); });
}

}  // namespace remoting
