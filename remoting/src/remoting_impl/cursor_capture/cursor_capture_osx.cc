#include "remoting/src/remoting_impl/cursor_capture/cursor_capture_osx.h"

#include <spdlog/spdlog.h>

#include "platform/appkit/cursor.h"
#include "platform/appkit/main_loop.h"

namespace remoting {
namespace {

void ApplyOnMainThread(bool captured) {
  if (captured) {
    appkit::Cursor::Hide();
    appkit::AssociateMouseAndCursorPosition(false);
  } else {
    appkit::AssociateMouseAndCursorPosition(true);
    appkit::Cursor::Unhide();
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
  appkit::MainLoop::Shared().PostTask([wanted = wanted_] { ApplyOnMainThread(*wanted); });
}

}  // namespace remoting
