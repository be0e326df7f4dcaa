// The host's approval dialog for attended sessions.
#pragma once

#include <string>

namespace remoting {

// Receives the local user's answer, exactly once per shown dialog, on the
// main thread. Implemented by the session core.
class AttendedDialogObserver {
 public:
  virtual ~AttendedDialogObserver() = default;
  virtual void OnAttendedDialogResult(bool allowed) = 0;
};

class AttendedDialogBase {
 public:
  virtual ~AttendedDialogBase() = default;

  // Any thread: asks the local user whether `member_name` may connect;
  // returns at once, the answer follows through the observer.
  virtual void ShowDialog(const std::string& member_name) = 0;

  // The observer is not owned. Set by the core right after creation.
  void SetObserver(AttendedDialogObserver* observer) { observer_ = observer; }

 protected:
  AttendedDialogObserver* observer() const { return observer_; }

 private:
  AttendedDialogObserver* observer_ = nullptr;
};

}  // namespace remoting
