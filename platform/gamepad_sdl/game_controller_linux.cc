// Controllers over SDL_GameController. SDL reports device and element
// changes while the main loop pumps its events; an event watch picks them
// up there, on the main thread, so they need no queue of their own.
#include <SDL.h>

#include <algorithm>
#include <map>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/gamepad_sdl/game_controller.h"

namespace gamepad_sdl {
namespace {

float Unit(Sint16 value) { return std::clamp(value / 32767.0f, -1.0f, 1.0f); }

class SdlController : public Controller {
 public:
  explicit SdlController(SDL_GameController* controller) : controller_(controller) {}
  ~SdlController() override { SDL_GameControllerClose(controller_); }

  bool HasExtendedGamepad() const override { return true; }

  ExtendedGamepad ReadExtendedGamepad() const override {
    ExtendedGamepad g;
    g.dpad_up = Button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    g.dpad_down = Button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    g.dpad_left = Button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    g.dpad_right = Button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    g.button_a = Button(SDL_CONTROLLER_BUTTON_A);
    g.button_b = Button(SDL_CONTROLLER_BUTTON_B);
    g.button_x = Button(SDL_CONTROLLER_BUTTON_X);
    g.button_y = Button(SDL_CONTROLLER_BUTTON_Y);
    g.left_shoulder = Button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    g.right_shoulder = Button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    g.button_menu = Button(SDL_CONTROLLER_BUTTON_START);
    g.button_options = Optional(SDL_CONTROLLER_BUTTON_BACK);
    g.left_thumbstick_button = Optional(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    g.right_thumbstick_button = Optional(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    // Triggers report 0..32767; stick y grows downwards in SDL.
    g.left_trigger = std::max(0.0f, Axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    g.right_trigger = std::max(0.0f, Axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    g.left_thumbstick_x = Axis(SDL_CONTROLLER_AXIS_LEFTX);
    g.left_thumbstick_y = -Axis(SDL_CONTROLLER_AXIS_LEFTY);
    g.right_thumbstick_x = Axis(SDL_CONTROLLER_AXIS_RIGHTX);
    g.right_thumbstick_y = -Axis(SDL_CONTROLLER_AXIS_RIGHTY);
    return g;
  }

  void SetValueChangedHandler(std::function<void()> handler) override {
    handler_ = std::move(handler);
  }
  void Changed() {
    if (handler_) {
      std::function<void()> handler = handler_;  // the handler may replace itself
      handler();
    }
  }

 private:
  bool Button(SDL_GameControllerButton b) const {
    return SDL_GameControllerGetButton(controller_, b) != 0;
  }
  std::optional<bool> Optional(SDL_GameControllerButton b) const {
    if (!SDL_GameControllerHasButton(controller_, b)) return std::nullopt;
    return Button(b);
  }
  float Axis(SDL_GameControllerAxis a) const {
    return Unit(SDL_GameControllerGetAxis(controller_, a));
  }

  SDL_GameController* const controller_;
  std::function<void()> handler_;
};

class SdlControllerCenter : public ControllerCenter {
 public:
  SdlControllerCenter() {
    // In a process that uses SDL for nothing else, SDL must leave SIGINT
    // and SIGTERM to the process.
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
      spdlog::error("Gamepads unavailable: {}", SDL_GetError());
      return;
    }
    started_ = true;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) Open(i);
    // Devices present now are also announced as added; Open skips those.
    SDL_AddEventWatch(&SdlControllerCenter::Watch, this);
  }

  std::vector<ControllerRef> Controllers() override {
    std::vector<ControllerRef> out;
    for (const auto& [order, entry] : by_order_) out.push_back(entry.controller);
    return out;
  }

  int AddObserver(Notification notification, Observer observer) override {
    observers_[++last_registration_] = {notification, std::move(observer)};
    return last_registration_;
  }
  void RemoveObserver(int registration) override { observers_.erase(registration); }

  void Poll() override {
    if (!started_) return;
    // The event watch sees every event as it is queued; nobody else reads
    // the queue here, so the gamepad events are dropped after that.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_CONTROLLERSENSORUPDATE);
  }

 private:
  struct Entry {
    SDL_JoystickID id = -1;
    std::shared_ptr<SdlController> controller;
  };

  static int SDLCALL Watch(void* self, SDL_Event* event) {
    static_cast<SdlControllerCenter*>(self)->OnEvent(*event);
    return 0;
  }

  void OnEvent(const SDL_Event& event) {
    switch (event.type) {
      case SDL_CONTROLLERDEVICEADDED:
        if (auto controller = Open(event.cdevice.which)) Notify(Notification::kDidConnect, controller);
        break;
      case SDL_CONTROLLERDEVICEREMOVED: {
        auto it = FindById(event.cdevice.which);
        if (it == by_order_.end()) break;
        ControllerRef controller = it->second.controller;
        by_order_.erase(it);
        Notify(Notification::kDidDisconnect, controller);
        break;
      }
      case SDL_CONTROLLERAXISMOTION:
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP: {
        // Same layout for axis and button events: type, timestamp, which.
        auto it = FindById(event.cbutton.which);
        if (it != by_order_.end()) {
          std::shared_ptr<SdlController> controller = it->second.controller;
          controller->Changed();
        }
        break;
      }
      default:
        break;
    }
  }

  // Opens the game controller at device `index` unless it is open already
  // or is no game controller; returns it when newly opened.
  ControllerRef Open(int index) {
    if (!SDL_IsGameController(index)) return nullptr;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    if (FindById(id) != by_order_.end()) return nullptr;
    SDL_GameController* native = SDL_GameControllerOpen(index);
    if (!native) {
      spdlog::error("Gamepad {} cannot be opened: {}", index, SDL_GetError());
      return nullptr;
    }
    auto controller = std::make_shared<SdlController>(native);
    by_order_[++last_order_] = {id, controller};
    return controller;
  }

  std::map<int, Entry>::iterator FindById(SDL_JoystickID id) {
    return std::find_if(by_order_.begin(), by_order_.end(),
                        [id](const auto& item) { return item.second.id == id; });
  }

  void Notify(Notification notification, const ControllerRef& controller) {
    // Observers may register or unregister while being told.
    std::vector<Observer> observers;
    for (const auto& [registration, entry] : observers_) {
      if (entry.first == notification) observers.push_back(entry.second);
    }
    for (const auto& observer : observers) observer(controller);
  }

  bool started_ = false;
  int last_order_ = 0;
  std::map<int, Entry> by_order_;
  int last_registration_ = 0;
  std::map<int, std::pair<Notification, Observer>> observers_;
};

}  // namespace

ControllerCenter& ControllerCenter::Default() {
  static ControllerCenter* center = new SdlControllerCenter();  // kept for the process
  return *center;
}

}  // namespace gamepad_sdl
