// The gamepad's B button as the app's back key: the first game controller
// attached is read, and each press of its B is handed to `on_back` (which
// sends the window the Back key, so it is handled exactly like Escape).
// Interface thread only.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

#include "platform/gamepad_sdl/game_controller.h"

namespace desktop_app {

class GamepadBack : public QObject {
 public:
  // `center` must outlive this object.
  GamepadBack(gamepad_sdl::ControllerCenter& center, std::function<void()> on_back,
              QObject* parent = nullptr);
  ~GamepadBack() override;

 private:
  // Reads `controller` (none: the first attached, if any).
  void Follow(gamepad_sdl::ControllerRef controller);
  void OnChanged();

  gamepad_sdl::ControllerCenter& center_;
  std::function<void()> on_back_;
  gamepad_sdl::ControllerRef current_;
  bool b_down_ = false;
  int on_connect_ = 0;
  int on_disconnect_ = 0;
  QTimer poll_;
};

}  // namespace desktop_app
