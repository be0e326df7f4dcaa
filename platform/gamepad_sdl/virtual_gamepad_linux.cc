/*
 * Attaches a virtual joystick to SDL, opens it and feeds it button and axis values, which take
 * effect when events are pumped. Construction stops early on failure and leaves the joystick
 * handle null, which turns the setters into no-ops. Detaching resets both members, so the
 * destructor can repeat it without effect.
 */
#include "platform/gamepad_sdl/virtual_gamepad_linux.h"

namespace gamepad_sdl::testing {

VirtualGamepad::VirtualGamepad() {
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Virtual Gamepad";
  index_ = SDL_JoystickAttachVirtualEx(&desc);
  if (index_ < 0) return;
  if (!SDL_IsGameController(index_)) {
    // Older SDL builds give virtual devices no layout: name the standard one.
    char guid[64];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index_), guid, sizeof(guid));
    // Button and axis numbers follow SDL's enum order (a is b0, leftx is a0), so the setters can
    // pass an enum value as the raw index.
    const std::string mapping =
        std::string(guid) +
        ",Virtual Gamepad,a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,"
        "rightstick:b8,leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,"
        "dpright:b14,leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:a4,righttrigger:a5,";
    SDL_GameControllerAddMapping(mapping.c_str());
  }
  if (!SDL_IsGameController(index_)) return;
  joystick_ = SDL_JoystickOpen(index_);
}

VirtualGamepad::~VirtualGamepad() { Detach(); }

void VirtualGamepad::SetButton(SDL_GameControllerButton button, bool pressed) {
  if (joystick_) SDL_JoystickSetVirtualButton(joystick_, button, pressed ? 1 : 0);
}

void VirtualGamepad::SetAxis(SDL_GameControllerAxis axis, Sint16 value) {
  if (joystick_) SDL_JoystickSetVirtualAxis(joystick_, axis, value);
}

void VirtualGamepad::Detach() {
  if (joystick_) {
    SDL_JoystickClose(joystick_);
    joystick_ = nullptr;
  }
  if (index_ >= 0) {
    // The device index may have moved; find the virtual device again.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
      // Takes the first virtual device found, so only one may be attached at a time.
      if (SDL_JoystickIsVirtual(i)) {
        SDL_JoystickDetachVirtual(i);
        break;
      }
    }
    index_ = -1;
  }
}

void PumpEvents() {
  SDL_PumpEvents();
  SDL_Event event;
  // Events are discarded here; event watches already saw them when they were queued.
  while (SDL_PollEvent(&event)) {
  }
}

}  // namespace gamepad_sdl::testing
