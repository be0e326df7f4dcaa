/*
 * Checks addresses by prefix and by byte, and gives tests a launcher that records under one mutex
 * what it would have opened.
 */
#include "platform/urllauncher/url_launcher.h"

namespace velmora::platform {

std::optional<std::string> CheckLaunchableUrl(const std::string& url) {
  if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
    return std::string("only http and https addresses are opened");
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return std::string("the address holds white space or control characters");
  }
  return std::nullopt;
}

std::optional<std::string> RecordingUrlLauncher::launch(const std::string& url) {
  // Copied under the lock but called after its release, so a handler may call launched() without
  // deadlocking on the non-recursive mutex.
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    if (error_) return error_;
    if (auto bad = CheckLaunchableUrl(url)) return bad;
    launched_.push_back(url);
    handler = handler_;
  }
  if (handler) handler(url);
  return std::nullopt;
}

std::vector<std::string> RecordingUrlLauncher::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

void RecordingUrlLauncher::setHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void RecordingUrlLauncher::failWith(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  error_ = std::move(error);
}

}  // namespace velmora::platform
