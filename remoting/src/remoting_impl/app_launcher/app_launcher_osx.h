// Opens the session's launch target on the host: a URL with the handler of
// its scheme, anything else as an installed application's path.
#pragma once

#include <memory>
#include <string>

#include "platform/window_x11/workspace.h"
#include "remoting/src/remoting_impl/app_launcher/app_launch_notice.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {

// On Linux: xdg-open / gtk-launch via platform/window_x11.
class AppLauncherOSX : public AppLauncherBase {
 public:
  // Null workspace: the desktop's own opener. Null notice: a target that
  // cannot start is only logged.
  explicit AppLauncherOSX(std::shared_ptr<window_x11::Workspace> workspace = nullptr,
                          std::unique_ptr<AppLaunchNotice> notice = nullptr);
  ~AppLauncherOSX() override;

  // Returns at once. A target that the opener refuses or cannot start, or
  // that the desktop's opener (xdg-open) then fails to open, is shown on
  // the host's display with the reason (the notice); a program started
  // directly is not watched. An empty target opens nothing.
  void Launch(const std::string& launch_target) override;

 private:
  std::shared_ptr<window_x11::Workspace> workspace_;
  std::unique_ptr<AppLaunchNotice> notice_;
};

}  // namespace remoting
