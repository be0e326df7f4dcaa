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
    return failure_.empty();
  }
  bool OpenApplicationAtURL(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.emplace_back("application", path);
    return failure_.empty();
  }
  std::string LastFailure() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
  }
  void SetOpenerFailureObserver(OpenerFailureObserver observer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    observer_ = std::move(observer);
  }
  // Test side: a started opener ended unsuccessfully (on the caller's
  // thread).
  void OpenerFailed(const std::string& target, const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (observer_) observer_(target, reason);
  }
  // Non-empty: every opening answers false with this reason.
  void FailWith(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    failure_ = reason;
  }
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::string failure_;
  OpenerFailureObserver observer_;
};

}  // namespace window_x11
