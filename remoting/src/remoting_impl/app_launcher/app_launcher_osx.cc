#include "remoting/src/remoting_impl/app_launcher/app_launcher_osx.h"

#include <utility>

namespace remoting {

AppLauncherOSX::AppLauncherOSX(std::shared_ptr<window_x11::Workspace> workspace,
                               std::unique_ptr<AppLaunchNotice> notice)
    : workspace_(workspace ? std::move(workspace) : window_x11::Workspace::Shared()),
      notice_(std::move(notice)) {
  if (!notice_) return;
  // The opener's thread: the notice only posts to the main queue.
  workspace_->SetOpenerFailureObserver(
      [notice = notice_.get()](const std::string& target, const std::string& reason) {
        notice->Show(target, reason);
      });
}

AppLauncherOSX::~AppLauncherOSX() {
  if (notice_) workspace_->SetOpenerFailureObserver(nullptr);
}

void AppLauncherOSX::Launch(const std::string& launch_target) {
  if (launch_target.empty()) return;
  const bool started = launch_target.find("://") != std::string::npos
                           ? workspace_->OpenURL(launch_target)
                           : workspace_->OpenApplicationAtURL(launch_target);
  if (started) return;
  // The workspace logged why; the host's user (and the viewer, who sees
  // the host's screen) learns it too.
  if (notice_) notice_->Show(launch_target, workspace_->LastFailure());
}

}  // namespace remoting
