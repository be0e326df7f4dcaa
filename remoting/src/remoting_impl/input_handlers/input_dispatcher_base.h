// The portable part of the viewer's input dispatcher: turns window messages
// into InputEvents for its observer and runs the gamepads. Main thread.
#pragma once

#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"
#include "remoting/src/remoting_impl/window_message.h"

namespace remoting {

class ImGuiRendererBase;

class InputDispatcherBase {
 public:
  // None of the three is owned; `gamepad_states` is the core's four states.
  InputDispatcherBase(InputDispatcherObserver* observer, ImGuiRendererBase* overlay,
                      GamepadState* gamepad_states)
      : observer_(observer), overlay_(overlay), gamepad_states_(gamepad_states) {}
  virtual ~InputDispatcherBase() = default;
  InputDispatcherBase(const InputDispatcherBase&) = delete;
  InputDispatcherBase& operator=(const InputDispatcherBase&) = delete;

  virtual bool HandleInputMessage(const WindowMessage& message) = 0;
  virtual void HandleDeviceChanged(int device, bool connected) = 0;
  // Starts the gamepads (once the data channel exists).
  virtual void InitGamepads() = 0;

  // Hands the event to the observer, when there is one.
  void OnInputEvent(const InputDispatcherObserver::InputEventType& type,
                    const InputDispatcherObserver::InputEvent& event) {
    if (observer_) observer_->OnInputEvent(type, event);
  }

 protected:
  InputDispatcherObserver* const observer_;
  ImGuiRendererBase* const overlay_;
  GamepadState* const gamepad_states_;
};

}  // namespace remoting
