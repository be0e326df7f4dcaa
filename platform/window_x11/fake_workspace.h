// A recording workspace for tests.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/window_x11/workspace.h"

namespace window_x11 {

class FakeWorkspace : public Workspace {
 public:
  // ("url" or "application", target), in call order.
  using Call = std::pair<std::string, std::string>;

  bool OpenURL(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back("url", url);
    return true;
  }
  bool OpenApplicationAtURL(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back("application", path);
    return true;
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace window_x11
