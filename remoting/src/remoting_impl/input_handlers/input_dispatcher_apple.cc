/*
 * Gives each game controller a numbered slot and passes its connection and input on to the
 * observer. InitGamepads subscribes to connects and disconnects and attaches the controllers
 * already listed; from then on a controller's value handler leads to Update, which rewrites its
 * state and notifies the observer. The slot number ties together the controller table, the state
 * array and the observer's calls. StopGamepads undoes all of this and also runs on destruction,
 * because the registered callbacks hold a plain this pointer.
 */
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_apple.h"

#include <spdlog/spdlog.h>

namespace remoting {

using gamepad_sdl::ControllerCenter;
using gamepad_sdl::ControllerRef;
using Observer = InputDispatcherObserver;

InputDispatcherApple::InputDispatcherApple(InputDispatcherObserver* observer,
                                           ImGuiRendererBase* overlay,
                                           GamepadState* gamepad_states,
                                           ControllerCenter* center)
    : InputDispatcherBase(observer, overlay, gamepad_states),
      gamepads_(std::make_unique<GamepadRecord>()) {
  gamepads_->states = gamepad_states;
  gamepads_->observer = observer;
  gamepads_->center = center;
}

InputDispatcherApple::~InputDispatcherApple() { StopGamepads(); }

void InputDispatcherApple::InitGamepads() {
  // A nonzero registration marks the running state; a second round would register the callbacks
  // twice.
  if (gamepads_->connect_registration != 0) return;  // already running
  if (!gamepads_->center) gamepads_->center = &ControllerCenter::Default();
  ControllerCenter* center = gamepads_->center;
  gamepads_->connect_registration =
      center->AddObserver(ControllerCenter::Notification::kDidConnect,
                          [this](const ControllerRef& controller) {
                            if (controller && controller->HasExtendedGamepad()) Attach(controller);
                          });
  gamepads_->disconnect_registration =
      center->AddObserver(ControllerCenter::Notification::kDidDisconnect,
                          [this](const ControllerRef& controller) {
                            if (controller && FindSlot(controller) >= 0) Disconnect(controller);
                          });
  for (const ControllerRef& controller : center->Controllers()) Attach(controller);
}

// Compares pointers, so passing nullptr finds the lowest free slot. With slots 0 and 2 taken, the
// next controller gets 1.
int InputDispatcherApple::FindSlot(const ControllerRef& controller) const {
  for (int i = 0; i < Observer::kMaxGamepads; ++i) {
    if (gamepads_->slots[i] == controller) return i;
  }
  return -1;
}

// The slot is filled first because Update looks the controller up there. The observer hears of the
// connection before it gets the first state.
void InputDispatcherApple::Attach(const ControllerRef& controller) {
  const int slot = FindSlot(nullptr);
  if (slot < 0) return;  // four attached already
  gamepads_->slots[slot] = controller;
  if (gamepads_->states) {
    gamepads_->states[slot] = GamepadState{};
    gamepads_->states[slot].connected = true;
  }
  if (controller->HasExtendedGamepad()) {
    // Weak: the controller owns its handler.
    std::weak_ptr<gamepad_sdl::Controller> weak = controller;
    controller->SetValueChangedHandler([this, weak] {
      if (ControllerRef strong = weak.lock()) Update(strong);
    });
  }
  if (gamepads_->observer) gamepads_->observer->OnGamepadConnectionChanged(slot, true);
  Update(controller);
}

// Rebuilds the whole state from one reading, with the buttons starting at 0, so a released button
// clears without being tracked. Optional buttons that a controller lacks count as not pressed.
void InputDispatcherApple::Update(const ControllerRef& controller) {
  const int slot = FindSlot(controller);
  if (slot < 0 || !controller || !controller->HasExtendedGamepad()) return;
  const gamepad_sdl::ExtendedGamepad g = controller->ReadExtendedGamepad();
  uint32_t buttons = 0;
  if (g.dpad_up) buttons |= Observer::kGamepadDpadUp;
  if (g.dpad_down) buttons |= Observer::kGamepadDpadDown;
  if (g.dpad_left) buttons |= Observer::kGamepadDpadLeft;
  if (g.dpad_right) buttons |= Observer::kGamepadDpadRight;
  if (g.button_a) buttons |= Observer::kGamepadA;
  if (g.button_b) buttons |= Observer::kGamepadB;
  if (g.button_x) buttons |= Observer::kGamepadX;
  if (g.button_y) buttons |= Observer::kGamepadY;
  if (g.left_shoulder) buttons |= Observer::kGamepadLeftShoulder;
  if (g.right_shoulder) buttons |= Observer::kGamepadRightShoulder;
  if (g.button_menu) buttons |= Observer::kGamepadStart;
  if (g.button_options.value_or(false)) buttons |= Observer::kGamepadBack;
  if (g.left_thumbstick_button.value_or(false)) buttons |= Observer::kGamepadLeftThumb;
  if (g.right_thumbstick_button.value_or(false)) buttons |= Observer::kGamepadRightThumb;
  // The observer is handed this array, so without one there is nothing to report.
  if (!gamepads_->states) return;
  GamepadState& s = gamepads_->states[slot];
  s.connected = true;
  // Counts every update, even one that leaves the values as they were.
  ++s.change_counter;
  s.buttons = buttons;
  s.left_trigger = g.left_trigger;
  s.right_trigger = g.right_trigger;
  s.right_stick_x = g.right_thumbstick_x;
  s.right_stick_y = g.right_thumbstick_y;
  s.left_stick_x = g.left_thumbstick_x;
  s.left_stick_y = g.left_thumbstick_y;
  if (gamepads_->observer) gamepads_->observer->OnGamepadStateChanged(slot, gamepads_->states);
}

void InputDispatcherApple::Disconnect(const ControllerRef& controller) {
  const int slot = FindSlot(controller);
  if (slot < 0) return;
  // Removed before the slot is freed, so that the controller, which may live on elsewhere, no
  // longer calls into this object.
  if (controller && controller->HasExtendedGamepad()) controller->SetValueChangedHandler(nullptr);
  gamepads_->slots[slot] = nullptr;
  if (gamepads_->states) gamepads_->states[slot] = GamepadState{};
  if (gamepads_->observer) gamepads_->observer->OnGamepadConnectionChanged(slot, false);
}

void InputDispatcherApple::StopGamepads() {
  spdlog::info("Disconnecting gamepads");
  if (gamepads_->center) {
    // The callbacks go before the slots are emptied, so a late connect can't fill one again.
    // Zeroing both registrations afterwards lets InitGamepads start anew and makes a repeated stop
    // skip the removal.
    if (gamepads_->connect_registration) {
      gamepads_->center->RemoveObserver(gamepads_->connect_registration);
    }
    if (gamepads_->disconnect_registration) {
      gamepads_->center->RemoveObserver(gamepads_->disconnect_registration);
    }
  }
  gamepads_->connect_registration = 0;
  gamepads_->disconnect_registration = 0;
  for (int i = 0; i < Observer::kMaxGamepads; ++i) {
    // A copy, not a reference: Disconnect clears the slot, and this keeps the controller alive
    // until it returns.
    const ControllerRef controller = gamepads_->slots[i];
    Disconnect(controller);
  }
}

}  // namespace remoting
