#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_unavailable.h"

#include <spdlog/spdlog.h>

#include "platform/appkit/main_loop.h"

namespace remoting {

void AttendedDialogUnavailable::ShowDialog(const std::string& member_name) {
  spdlog::error("Approval dialog is not available, denying the request of {}", member_name);
  // Answered on the main queue, as a real dialog would. The host's core
  // outlives the main loop, and tasks still queued when it stops are dropped.
  AttendedDialogObserver* target = observer();
  appkit::MainLoop::Shared().PostTask([target] {
    if (target) target->OnAttendedDialogResult(false);
  });
}

}  // namespace remoting
