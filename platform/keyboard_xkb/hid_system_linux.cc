// Caps Lock through Xkb: the lock state is the Lock bit of the core
// keyboard's locked modifiers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <mutex>

#include "platform/keyboard_xkb/hid_system.h"
#include "platform/xlib/handles.h"

namespace keyboard_xkb {
namespace {

// One display connection per registry, shared by its services.
struct XkbDisplay {
  // The constructor is given an open connection; a null one is turned away in GetMatchingService
  // first.
  explicit XkbDisplay(Display* connection) : display(connection) {}
  // Serialises the Xlib calls of the connections that share this display.
  std::mutex mutex;
  const xlib::DisplayPtr display;
};

class XkbConnection : public HIDConnection {
 public:
  explicit XkbConnection(std::shared_ptr<XkbDisplay> display) : display_(std::move(display)) {}

  // Fails for any other selector without asking the server; on false, *state is left as it was.
  bool GetModifierLockState(int selector, bool* state) override {
    if (selector != kIOHIDCapsLockState) return false;
    std::lock_guard<std::mutex> lock(display_->mutex);
    XkbStateRec xkb_state;
    if (XkbGetState(display_->display.get(), XkbUseCoreKbd, &xkb_state) != Success) return false;
    *state = (xkb_state.locked_mods & LockMask) != 0;
    return true;
  }

  bool SetModifierLockState(int selector, bool state) override {
    if (selector != kIOHIDCapsLockState) return false;
    std::lock_guard<std::mutex> lock(display_->mutex);
    // The third argument says which locked modifiers to change and the fourth gives their new
    // values. With only LockMask named, turning Caps Lock off passes 0 for that bit and leaves a
    // locked Num Lock alone.
    if (!XkbLockModifiers(display_->display.get(), XkbUseCoreKbd, LockMask,
                          state ? LockMask : 0)) {
      return false;
    }
    // Waits until the server has handled the request, so a read that follows sees the new state;
    // False keeps queued events.
    XSync(display_->display.get(), False);
    return true;
  }

 private:
  std::shared_ptr<XkbDisplay> display_;
};

class XkbService : public HIDService {
 public:
  explicit XkbService(std::shared_ptr<XkbDisplay> display) : display_(std::move(display)) {}
  std::unique_ptr<HIDConnection> Open(int connect_type) override {
    if (connect_type != kIOHIDParamConnectType) return nullptr;
    return std::make_unique<XkbConnection>(display_);
  }

 private:
  std::shared_ptr<XkbDisplay> display_;
};

class XkbRegistry : public ServiceRegistry {
 public:
  std::unique_ptr<HIDService> GetMatchingService(const std::string& name) override {
    if (name != "IOHIDSystem") return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    // Opened on the first match. A failed open leaves display_ null, so the next call tries again.
    if (!display_) {
      int major = XkbMajorVersion, minor = XkbMinorVersion, event_base, error_base, reason;
      Display* display =
          XkbOpenDisplay(nullptr, &event_base, &error_base, &major, &minor, &reason);
      if (!display) return nullptr;
      display_ = std::make_shared<XkbDisplay>(display);
    }
    return std::make_unique<XkbService>(display_);
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<XkbDisplay> display_;
};

}  // namespace

std::shared_ptr<ServiceRegistry> ServiceRegistry::Default() {
  static std::mutex mutex;
  // Held weakly: callers share one registry while somebody keeps it alive, and once the last
  // reference is gone the next call builds a new one, with a new display connection on its first
  // match.
  static std::weak_ptr<ServiceRegistry> shared;
  std::lock_guard<std::mutex> lock(mutex);
  if (auto registry = shared.lock()) return registry;
  auto registry = std::make_shared<XkbRegistry>();
  shared = registry;
  return registry;
}

}  // namespace keyboard_xkb
