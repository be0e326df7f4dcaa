// The viewer's application delegate: when launching has finished it opens
// the session window with its view (which creates and connects the viewer's
// session core); the application ends when that window closes.
#pragma once

#include <memory>
#include <string>

#include "apps/session_app_osx/velmora_view.h"
#include "platform/window_x11/window.h"

namespace session_app {

inline constexpr char kWindowTitle[] = "Velmora Session";

// Main thread only.
class AppDelegate : public window_x11::ApplicationDelegate {
 public:
  AppDelegate(std::string local_storage_root, std::string broker_address);
  ~AppDelegate() override;

  void ApplicationDidFinishLaunching() override;
  bool ApplicationShouldTerminateAfterLastWindowClosed() override { return true; }

  window_x11::Window* window() const { return window_.get(); }
  VelmoraView* content_view() const { return content_view_.get(); }

 private:
  std::string local_storage_root_;
  std::string broker_address_;
  std::unique_ptr<window_x11::Window> window_;
  std::shared_ptr<VelmoraView> content_view_;
};

}  // namespace session_app
