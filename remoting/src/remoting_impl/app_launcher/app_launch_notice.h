// Tells the host's local user that the session's app did not start, and
// why: an alert on the host's display, which the viewer also sees in the
// host's picture. The session's messages have no way to tell the viewer
// itself. Closed by "OK", or by itself after kShownSeconds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window_x11/alert.h"

namespace remoting {

class AppLaunchNotice {
 public:
  static constexpr int64_t kShownSeconds = 30;
  // Longest reason shown, in bytes; a longer one is cut and ends in "…".
  static constexpr size_t kMaxReasonSize = 400;

  // Null: the process's alerts and main loop.
  explicit AppLaunchNotice(std::shared_ptr<window_x11::AlertSystem> alerts = nullptr);
  // Closes a notice still shown.
  ~AppLaunchNotice();
  AppLaunchNotice(const AppLaunchNotice&) = delete;
  AppLaunchNotice& operator=(const AppLaunchNotice&) = delete;

  // Any thread: shows the notice from the main queue (a newer one replaces
  // one still shown). `reason` may be empty.
  void Show(const std::string& target, const std::string& reason);

  // The notice's informative text.
  static std::string Text(const std::string& target, const std::string& reason);

 private:
  struct Shown;
  void Present(const std::string& text);

  std::shared_ptr<window_x11::AlertSystem> alerts_;
  std::shared_ptr<Shown> shown_;  // main thread
  // Cleared at destruction: queued main-thread work then does nothing.
  std::shared_ptr<AppLaunchNotice*> self_;
};

}  // namespace remoting
