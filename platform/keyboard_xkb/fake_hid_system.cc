/*
 * The service and the connection keep no state of their own, just a raw pointer to the registry,
 * which must outlive both. A Caps Lock write through one connection is therefore seen by the
 * others.
 */
#include "platform/keyboard_xkb/fake_hid_system.h"

namespace keyboard_xkb {
namespace {

class FakeConnection : public HIDConnection {
 public:
  explicit FakeConnection(FakeServiceRegistry* registry) : registry_(registry) {}
  bool GetModifierLockState(int selector, bool* state) override {
    if (selector != kIOHIDCapsLockState) return false;
    *state = registry_->caps_lock;
    return true;
  }
  bool SetModifierLockState(int selector, bool state) override {
    if (selector != kIOHIDCapsLockState) return false;
    registry_->caps_lock = state;
    // Counts a set even when the state was already the same; a refused selector counts nothing.
    ++registry_->writes;
    return true;
  }

 private:
  FakeServiceRegistry* registry_;
};

class FakeService : public HIDService {
 public:
  explicit FakeService(FakeServiceRegistry* registry) : registry_(registry) {}
  std::unique_ptr<HIDConnection> Open(int connect_type) override {
    // Read at each Open, so clearing can_open later leaves connections already open working.
    if (!registry_->can_open || connect_type != kIOHIDParamConnectType) return nullptr;
    return std::make_unique<FakeConnection>(registry_);
  }

 private:
  FakeServiceRegistry* registry_;
};

}  // namespace

std::unique_ptr<HIDService> FakeServiceRegistry::GetMatchingService(const std::string& name) {
  if (!has_service || name != "IOHIDSystem") return nullptr;
  return std::make_unique<FakeService>(this);
}

}  // namespace keyboard_xkb
