// In-memory controllers for tests: the test attaches, changes and detaches
// them and the center notifies as the system's does.
#pragma once

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/gamepad_sdl/game_controller.h"

namespace gamepad_sdl {

class FakeController : public Controller {
 public:
  explicit FakeController(bool extended = true) : extended_(extended) {}
  bool HasExtendedGamepad() const override { return extended_; }
  ExtendedGamepad ReadExtendedGamepad() const override { return values; }
  void SetValueChangedHandler(std::function<void()> handler) override {
    handler_ = std::move(handler);
  }
  bool has_handler() const { return static_cast<bool>(handler_); }
  // Sets the values and runs the handler, as a real element change does.
  void Change(const ExtendedGamepad& new_values) {
    values = new_values;
    if (handler_) handler_();
  }

  ExtendedGamepad values;

 private:
  const bool extended_;
  std::function<void()> handler_;
};

class FakeControllerCenter : public ControllerCenter {
 public:
  std::vector<ControllerRef> Controllers() override { return attached_; }
  int AddObserver(Notification notification, Observer observer) override {
    observers_[++last_] = {notification, std::move(observer)};
    return last_;
  }
  void RemoveObserver(int registration) override { observers_.erase(registration); }

  // Attached without a notification (present before anyone listens).
  void Preattach(ControllerRef controller) { attached_.push_back(std::move(controller)); }
  void Connect(const ControllerRef& controller) {
    attached_.push_back(controller);
    Notify(Notification::kDidConnect, controller);
  }
  void Disconnect(const ControllerRef& controller) {
    std::erase(attached_, controller);
    Notify(Notification::kDidDisconnect, controller);
  }
  size_t observer_count() const { return observers_.size(); }

 private:
  void Notify(Notification notification, const ControllerRef& controller) {
    auto copy = observers_;
    for (auto& [registration, entry] : copy) {
      if (entry.first == notification) entry.second(controller);
    }
  }
  std::vector<ControllerRef> attached_;
  int last_ = 0;
  std::map<int, std::pair<Notification, Observer>> observers_;
};

}  // namespace gamepad_sdl
