// Gamepads: the controllers attached to this computer, their connect and
// disconnect notifications, and the elements of their extended gamepad
// profile. Everything here runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace gamepad_sdl {

// The element values of an extended gamepad as last reported.
struct ExtendedGamepad {
  bool dpad_up = false;
  bool dpad_down = false;
  bool dpad_left = false;
  bool dpad_right = false;
  bool button_a = false;
  bool button_b = false;
  bool button_x = false;
  bool button_y = false;
  bool left_shoulder = false;
  bool right_shoulder = false;
  bool button_menu = false;
  // Absent when the controller has no such element.
  std::optional<bool> button_options;
  std::optional<bool> left_thumbstick_button;
  std::optional<bool> right_thumbstick_button;
  float left_trigger = 0;  // 0 released .. 1 fully pressed
  float right_trigger = 0;
  float left_thumbstick_x = 0;  // -1 .. 1, y positive upwards
  float left_thumbstick_y = 0;
  float right_thumbstick_x = 0;
  float right_thumbstick_y = 0;
};

class Controller {
 public:
  virtual ~Controller() = default;
  // False for a device without the extended gamepad profile.
  virtual bool HasExtendedGamepad() const = 0;
  virtual ExtendedGamepad ReadExtendedGamepad() const = 0;
  // Runs `handler` after every change of an element; an empty one removes
  // it.
  virtual void SetValueChangedHandler(std::function<void()> handler) = 0;
};

using ControllerRef = std::shared_ptr<Controller>;

class ControllerCenter {
 public:
  enum class Notification { kDidConnect, kDidDisconnect };
  using Observer = std::function<void(const ControllerRef& controller)>;

  virtual ~ControllerCenter() = default;

  // The system's controllers (SDL game controllers on Linux), started at
  // the first call and kept for the process.
  static ControllerCenter& Default();

  // The controllers attached now, in attachment order.
  virtual std::vector<ControllerRef> Controllers() = 0;
  // Returns a registration for RemoveObserver.
  virtual int AddObserver(Notification notification, Observer observer) = 0;
  virtual void RemoveObserver(int registration) = 0;
  // Lets the system report what changed since the last call (device and
  // element changes). A process whose main loop does not pump the system's
  // events itself calls this regularly on the main thread.
  virtual void Poll() {}
};

}  // namespace gamepad_sdl
