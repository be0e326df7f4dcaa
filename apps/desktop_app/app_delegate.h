// The desktop app's delegate: owns the background-service client for the
// life of the process, installs the native method channel once launch has
// finished, and tears the main window down when it closes.
#pragma once

#include <memory>

#include "apps/desktop_app/gamepad_back.h"
#include "apps/desktop_app/main_app_window.h"
#include "apps/desktop_app/native_channel_handler.h"
#include "platform/toolkit/method_channel.h"

namespace desktop_app {

class AppDelegate : public WindowDelegate, public std::enable_shared_from_this<AppDelegate> {
 public:
  explicit AppDelegate(NativeServices services = DefaultNativeServices());

  // Installs the handler of the native channel on the engine of the main
  // window's view controller and starts reading the gamepad's B as the
  // window's back key. False (the app must stop) when there is no
  // main window or it has no view controller.
  bool ApplicationDidFinishLaunching(MainAppWindow* main_window);
  // Closing the main window ends the app.
  bool ApplicationShouldTerminateAfterLastWindowClosed() const { return true; }
  // Windows only: drops the content view, the delegate link and hides it.
  void WindowWillClose(QObject* object) override;

  const std::shared_ptr<DiscoveryClient>& discovery() const { return services_.discovery; }

 private:
  NativeServices services_;
  std::unique_ptr<toolkit::MethodChannel> native_channel_;
  std::unique_ptr<GamepadBack> gamepad_back_;
};

}  // namespace desktop_app
