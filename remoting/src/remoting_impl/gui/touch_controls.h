// On-screen buttons and sticks laid out over the remote picture, one layout
// per app, kept in "touch_layout_<app id>.bin" in the storage folder. A
// control stands for a key, a mouse button, a gamepad button or trigger, a
// gamepad stick, or a stick of four keys (W/A/S/D or the arrows). Keys and
// mouse buttons go to the host over the data channel; gamepad buttons,
// triggers and sticks are written into gamepad record 0 and handed to the
// input handler. In edit mode the controls' windows can be moved, resized,
// switched between push and toggle, and deleted, and touches send nothing.
//
// Main thread only: drawing, touch routing and the calls into the input
// handler.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "imgui.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"

struct ImDrawList;
struct ImGuiWindow;

namespace remoting {

class TouchControls {
 public:
  enum JoystickType : uint8_t {
    kJoystickNone = 0,
    kJoystickLeft = 1,
    kJoystickRight = 2,
    kJoystickWSAD = 3,
    kJoystickArrows = 4,
  };
  enum MouseButtonIcon : uint8_t { kMouseIconLeft = 0, kMouseIconRight = 1, kMouseIconMiddle = 2 };
  static constexpr int32_t kLeftTrigger = -1;
  static constexpr int32_t kRightTrigger = -2;
  static constexpr uint8_t kPush = 0;
  static constexpr uint8_t kToggle = 1;

  struct TouchControl {
    std::string id;  // "control_<n>", the library window's name
    std::string label;
    std::optional<uint32_t> icon;
    uint32_t scan_code = 0;
    int32_t gamepad_button = 0;  // a button bit, or -1 / -2 for the triggers
    uint8_t mouse_button = 0;    // 1 left, 2 right, 3 middle
    uint8_t button_mode = kPush;
    JoystickType joystick_type = kJoystickNone;
    ImVec2 pos;   // screen pixels, top left
    ImVec2 size;  // screen pixels
    // Run-time state.
    ImGuiWindow* window = nullptr;
    int display_index = 0;
    ImVec2 deflection;  // each axis in [-1, 1]
    int32_t pointer_index = -1;
    bool active = false;
    bool placed = false;  // its window got the control's place once
  };

  static constexpr char kFilePrefix[] = "touch_layout_";
  static constexpr char kFileSuffix[] = ".bin";
  static const ImVec2 kZero;
  static const ImVec4 kControlBg;
  static const ImVec4 kTextColor;

  // The app id as it may appear in a file name: only letters, digits, '-'
  // and '_', at most 64 characters; any other id gets its unsafe characters
  // replaced and a hash of the whole id appended, so distinct ids keep
  // distinct files and none can name a path outside the storage folder.
  static std::string SafeFileNamePart(const std::string& app_id);

  void SetLocalStoragePath(const std::filesystem::path& storage_folder,
                           const std::string& app_id);
  void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel);
  void SetVirualInputOutput(InputDispatcherObserver* input, GamepadState* gamepads);
  // Leaving edit mode (false) saves the layout.
  void SetEditMode(bool edit);
  bool edit_mode() const { return edit_mode_; }

  // Every frame while the connecting screen is hidden; loads the layout
  // the first time.
  void Draw(ImFont* icon_font);
  bool OnInputEvent(const InputDispatcherObserver::InputEventType& type,
                    const InputDispatcherObserver::InputEvent& event);

  void AddTouchControl(const std::string& label, uint32_t scan_code, int32_t gamepad_button,
                       uint8_t mouse_button, uint8_t joystick_type);
  void AddWSADGroup();
  void AddArrowsGroup();
  static std::optional<uint32_t> GetIcon(uint32_t scan_code, int32_t gamepad_button,
                                         uint8_t mouse_button, uint8_t joystick_type);

  // The layout file. A damaged file gives an empty layout; saving replaces
  // the file whole or leaves the old one.
  void Load();
  void Save();
  std::filesystem::path LayoutPath() const;

  const std::vector<TouchControl>& controls() const { return controls_; }
  std::vector<TouchControl>& mutable_controls() { return controls_; }
  bool loaded() const { return loaded_; }

 private:
  void AddKeyGroup(const std::array<std::pair<const char*, uint32_t>, 4>& keys);
  static bool IsStick(const TouchControl& c) { return c.joystick_type != kJoystickNone; }
  void DrawControl(const std::string& id, const char* text, const ImVec2& size,
                   bool active, bool is_stick, const ImVec2& deflection, uint8_t mouse_button);
  static void DrawMouseButtonIcon(ImDrawList* draw, const ImVec2& centre, float size,
                                  MouseButtonIcon icon, ImU32 colour);
  void OnKey(TouchControl& control, bool pressed);
  void OnMove(TouchControl& control, float x, float y);
  void SendKey(uint32_t scan_code, bool down);
  void GamepadChanged(bool count);
  ImVec2 DisplaySize() const;

  bool loaded_ = false;
  std::filesystem::path storage_folder_;
  std::string app_id_;
  std::weak_ptr<DataChannelProxy> data_channel_;
  bool edit_mode_ = false;
  std::vector<TouchControl> controls_;
  uint64_t control_counter_ = 0;
  InputDispatcherObserver* input_ = nullptr;
  GamepadState* gamepads_ = nullptr;
};

}  // namespace remoting
