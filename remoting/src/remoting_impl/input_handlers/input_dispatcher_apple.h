// Gamepads of the dispatcher: up to four controllers, each in the first
// free slot (the slot is the gamepad index), read through their extended
// gamepad profile. Main thread.
#pragma once

#include <array>
#include <memory>

#include "platform/gamepad_sdl/game_controller.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_base.h"

namespace remoting {

class InputDispatcherApple : public InputDispatcherBase {
 public:
  // `center` null: the system's controllers.
  InputDispatcherApple(InputDispatcherObserver* observer, ImGuiRendererBase* overlay,
                       GamepadState* gamepad_states,
                       gamepad_sdl::ControllerCenter* center = nullptr);
  // Stops the gamepads.
  ~InputDispatcherApple() override;

  void HandleDeviceChanged(int device, bool connected) override {}
  void InitGamepads() override;
  // Unregisters and reports every slot disconnected.
  void StopGamepads();

 private:
  struct GamepadRecord {
    std::array<gamepad_sdl::ControllerRef, InputDispatcherObserver::kMaxGamepads> slots;
    GamepadState* states = nullptr;
    int connect_registration = 0;  // 0: none
    int disconnect_registration = 0;
    InputDispatcherObserver* observer = nullptr;
    gamepad_sdl::ControllerCenter* center = nullptr;
  };

  // -1 when `controller` is in no slot (null finds the first empty one).
  int FindSlot(const gamepad_sdl::ControllerRef& controller) const;
  void Attach(const gamepad_sdl::ControllerRef& controller);
  void Update(const gamepad_sdl::ControllerRef& controller);
  void Disconnect(const gamepad_sdl::ControllerRef& controller);

  std::unique_ptr<GamepadRecord> gamepads_;
};

}  // namespace remoting
