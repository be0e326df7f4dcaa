#include "remoting/src/remoting_impl/app_launcher/app_launcher_osx.h"

#include <utility>

namespace remoting {

AppLauncherOSX::AppLauncherOSX(std::shared_ptr<window_x11::Workspace> workspace)
    : workspace_(workspace ? std::move(workspace) : window_x11::Workspace::Shared()) {}

void AppLauncherOSX::Launch(const std::string& launch_target) {
  if (launch_target.empty()) return;
  if (launch_target.find("://") != std::string::npos) {
    workspace_->OpenURL(launch_target);
  } else {
    workspace_->OpenApplicationAtURL(launch_target);
  }
}

}  // namespace remoting
