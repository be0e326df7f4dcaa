// The approval dialog of builds without a dialog of their own: every
// request is denied, so that no attended session starts unapproved.
#pragma once

#include <string>

#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_base.h"

namespace remoting {

class AttendedDialogUnavailable : public AttendedDialogBase {
 public:
  // Logs the denial and answers "denied" from the main queue.
  void ShowDialog(const std::string& member_name) override;
};

}  // namespace remoting
