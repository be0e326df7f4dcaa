// Test-only: a virtual SDL gamepad (SDL_JoystickAttachVirtualEx) with the
// standard button and axis layout, driven by the test.
#pragma once

#include <SDL.h>

#include <string>

namespace gamepad_sdl::testing {

class VirtualGamepad {
 public:
  // Attaches the device; ok() tells whether it is a game controller.
  VirtualGamepad();
  ~VirtualGamepad();
  VirtualGamepad(const VirtualGamepad&) = delete;
  VirtualGamepad& operator=(const VirtualGamepad&) = delete;

  bool ok() const { return joystick_ != nullptr; }
  void SetButton(SDL_GameControllerButton button, bool pressed);
  void SetAxis(SDL_GameControllerAxis axis, Sint16 value);
  // Detaches now (the destructor does it otherwise).
  void Detach();

 private:
  int index_ = -1;
  SDL_Joystick* joystick_ = nullptr;
};

// Lets SDL deliver what is pending: pumps and drains the event queue.
void PumpEvents();

}  // namespace gamepad_sdl::testing
