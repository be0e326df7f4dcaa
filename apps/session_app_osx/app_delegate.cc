#include "apps/session_app_osx/app_delegate.h"

#include <utility>

#include <cstdlib>
#include <string>

namespace session_app {

AppDelegate::AppDelegate(std::string local_storage_root, std::string broker_address)
    : local_storage_root_(std::move(local_storage_root)),
      broker_address_(std::move(broker_address)) {}

AppDelegate::~AppDelegate() {
  // The session goes with the window, before the view is released.
  if (window_) window_->Close();
}

void AppDelegate::ApplicationDidFinishLaunching() {
  // The view first: its core reads the settings and starts connecting to
  // the broker on threads of its own, which then runs beside the window
  // system's start (SDL's video, the window and its GL, the largest part of
  // the wait for the first picture). The view takes its window later.
  content_view_ = VelmoraView::InitWithLocalStorageRoot(local_storage_root_, broker_address_);

  // Where the X server's OpenGL could only be a software rasteriser, the
  // viewer puts its pictures and rasterises the overlay itself: its window
  // takes no GL, and no GL driver is loaded (Mesa's software one is tens
  // of megabytes and a good part of the start). VELMORA_VIEWER_DRAW=gl
  // keeps the GL.
  const char* draw = getenv("VELMORA_VIEWER_DRAW");
  if (!(draw && std::string(draw) == "gl") && window_x11::XServerWantsPutsOnly()) {
    window_x11::SetWindowsUseOpenGL(false);
  }

  window_ = std::make_unique<window_x11::Window>(
      window_x11::Rect{{100, 100}, {1280, 720}},
      window_x11::kWindowStyleTitled | window_x11::kWindowStyleClosable |
          window_x11::kWindowStyleMiniaturizable | window_x11::kWindowStyleResizable,
      window_x11::BackingStoreType::kBuffered, false);
  window_->Center();
  window_->SetCollectionBehavior(window_x11::kWindowCollectionBehaviorFullScreenPrimary);
  window_->SetTitle(kWindowTitle);
  window_->SetAcceptsMouseMovedEvents(true);
  window_->SetAppearance(window_x11::Appearance::kDarkAqua);
  window_->SetContentView(content_view_);

  window_->MakeKeyAndOrderFront();
  window_x11::Application::Shared().ActivateIgnoringOtherApps(true);
}

}  // namespace session_app
