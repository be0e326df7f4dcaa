// Opens the session's launch target on the host: a URL with the handler of
// its scheme, anything else as an installed application's path.
#pragma once

#include <memory>
#include <string>

#include "platform/window_x11/workspace.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {

// On Linux: xdg-open / gtk-launch via platform/window_x11.
class AppLauncherOSX : public AppLauncherBase {
 public:
  // Null: the desktop's own opener.
  explicit AppLauncherOSX(std::shared_ptr<window_x11::Workspace> workspace = nullptr);

  // Returns at once; the outcome is not observed. An empty target opens
  // nothing.
  void Launch(const std::string& launch_target) override;

 private:
  std::shared_ptr<window_x11::Workspace> workspace_;
};

}  // namespace remoting
