// A session's end told to its closed handler once: the first reason seen,
// handed to a handler set later when none was listening then.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace wayland {

class ClosedNotice {
 public:
  using Handler = std::function<void(const std::string& reason)>;
  void SetHandler(Handler handler);
  // The first reason is the one told; later ones are dropped.
  void Report(const std::string& reason);

 private:
  std::mutex lock_;
  Handler handler_;
  std::optional<std::string> reason_;
  bool reported_ = false;
};

}  // namespace wayland
