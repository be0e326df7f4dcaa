/*
 * Keeps the first closing reason under a mutex and passes it to one handler, from whichever call
 * comes second, the report or the handler's registration.
 */
#include "platform/wayland/closed_notice.h"

namespace wayland {

void ClosedNotice::Report(const std::string& reason) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (reason_) return;
    reason_ = reason;
    handler = handler_;
    if (handler) reported_ = true;
  }
  // Runs outside the lock, so the handler may call back into this object.
  if (handler) handler(reason);
}

void ClosedNotice::SetHandler(Handler handler) {
  std::optional<std::string> missed;
  {
    std::lock_guard<std::mutex> lock(lock_);
    handler_ = handler;
    // Closed before anyone listened: told now.
    if (handler && reason_ && !reported_) {
      reported_ = true;
      missed = reason_;
    }
  }
  if (missed) handler(*missed);
}

}  // namespace wayland
