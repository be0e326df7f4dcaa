// The host's approval dialog: an alert with the member's name, "Allow" and
// "Deny" and a 50-second countdown that denies on its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_x11/alert.h"
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_base.h"

namespace remoting {

// On Linux: a small SDL2 + ImGui window via platform/window_x11.
class AttendedDialogOSX : public AttendedDialogBase {
 public:
  static constexpr int64_t kCountdownSeconds = 50;
  // Longest name shown, in characters; longer ones are cut and end in "…".
  static constexpr size_t kMaxNameLength = 64;

  // Null: the process's alerts and main loop.
  explicit AttendedDialogOSX(std::shared_ptr<window_x11::AlertSystem> alerts = nullptr);
  // Closes a dialog still shown; it then answers nothing.
  ~AttendedDialogOSX() override;

  // Any thread; the dialog appears from the main queue, and the answer is
  // reported once, on the main thread.
  void ShowDialog(const std::string& member_name) override;

  // The alert's text for the name being shown.
  std::string GetMessage(int64_t seconds_left) const;

  // The name as the dialog shows it: valid UTF-8 without control
  // characters, bidirectional controls or invisible marks, trimmed, at most
  // kMaxNameLength characters; "Workspace Member" when nothing is left.
  static std::string SanitizeMemberName(const std::string& name);

 private:
  struct Shown;
  void Present(const std::shared_ptr<Shown>& shown);
  void TakeAnswer(const std::shared_ptr<Shown>& shown, bool allowed);

  std::shared_ptr<window_x11::AlertSystem> alerts_;
  std::string member_name_;
  std::shared_ptr<Shown> shown_;  // main thread, once presented
  // Cleared at destruction: queued main-thread work then does nothing.
  std::shared_ptr<AttendedDialogOSX*> self_;
};

}  // namespace remoting
