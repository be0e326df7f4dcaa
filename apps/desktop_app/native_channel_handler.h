// The native side of the method channel "com.velmora.velmora/native": hosting
// through the background-service client, the capture permissions and viewer
// sessions ("openPrivacySettings" is answered and opens nothing here).
// "focusClient" {"sessionId"} answers whether the viewer that "startClient"
// started for that session still runs, and brings its window forward when
// it does.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "apps/desktop_app/capture_permissions.h"
#include "apps/desktop_app/discovery_client.h"
#include "platform/toolkit/messenger.h"
#include "platform/toolkit/method_channel.h"

namespace desktop_app {

inline constexpr char kNativeChannelName[] = "com.velmora.velmora/native";
inline constexpr char kBadArgsCode[] = "BAD_ARGS";
inline constexpr char kBadArgsMessage[] = "Invalid arguments";

struct NativeServices {
  std::shared_ptr<DiscoveryClient> discovery;
  std::function<CapturePermissions()> check_capture_permissions;
  // Brings the window of the viewer with this process id to the front.
  std::function<void(int pid)> bring_viewer_forward;
};

// Raises and activates the top-level windows of process `pid` on the
// display of $DISPLAY (found by their _NET_WM_PID). False when it has none
// there.
bool BringWindowsOfProcessForward(int pid);

// The system's services: the build's discovery client and the display's
// permissions.
NativeServices DefaultNativeServices();

class NativeChannelHandler {
 public:
  explicit NativeChannelHandler(NativeServices services);

  // Interface thread. Every call is answered exactly once: at once, or for
  // the three hosting methods from the client's completion.
  void HandleMethodCall(const toolkit::MethodCall& call,
                        std::unique_ptr<toolkit::MethodResult> result);

 private:
  // Drops the viewers that have ended.
  void ForgetEndedViewers();

  NativeServices services_;
  // The viewers started here, by session id.
  std::map<std::string, std::unique_ptr<ViewerProcess>> viewers_;
};

// Serves `channel` with a handler; `keep_alive` is held by the handler for as
// long as the channel is served.
void InstallNativeChannel(toolkit::MethodChannel& channel, NativeServices services,
                          std::shared_ptr<void> keep_alive = nullptr);

}  // namespace desktop_app
