#include "apps/session_app_osx/app_delegate.h"

#include <utility>

namespace session_app {

AppDelegate::AppDelegate(std::string local_storage_root, std::string broker_address)
    : local_storage_root_(std::move(local_storage_root)),
      broker_address_(std::move(broker_address)) {}

AppDelegate::~AppDelegate() {
  // The session goes with the window, before the view is released.
  if (window_) window_->Close();
}

void AppDelegate::ApplicationDidFinishLaunching() {
  window_ = std::make_unique<appkit::Window>(
      appkit::Rect{{100, 100}, {1280, 720}},
      appkit::kWindowStyleTitled | appkit::kWindowStyleClosable |
          appkit::kWindowStyleMiniaturizable | appkit::kWindowStyleResizable,
      appkit::BackingStoreType::kBuffered, false);
  window_->Center();
  window_->SetCollectionBehavior(appkit::kWindowCollectionBehaviorFullScreenPrimary);
  window_->SetTitle(kWindowTitle);
  window_->SetAcceptsMouseMovedEvents(true);
  window_->SetAppearance(appkit::Appearance::kDarkAqua);

  content_view_ = VelmoraView::InitWithLocalStorageRoot(local_storage_root_, broker_address_);
  window_->SetContentView(content_view_);

  window_->MakeKeyAndOrderFront();
  appkit::Application::Shared().ActivateIgnoringOtherApps(true);
}

}  // namespace session_app
