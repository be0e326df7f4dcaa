// The on-screen PC keyboard of the overlay's touch-device mode: six rows of
// keys in a window at the bottom of the display. Each press and release is
// sent to the host as a key message with the key's PC set-1 scan code,
// straight over the data channel. In prompt mode a released key is recorded
// instead of sent, so that another part of the overlay can ask for a key.
//
// Main thread only: drawing, touch routing and the channel's send call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imgui.h"
#include "remoting/src/remoting_impl/data_channel/data_channel_proxy.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_observer.h"

struct ImGuiWindow;

namespace remoting {

class VirtualKeyboard {
 public:
  struct ButtonModel {
    std::string id_label;  // the library item's id; never shown
    std::string label;
    std::string shifted_label;
    uint32_t scan_code = 0;  // set 1; extended keys 0xE0xx
    float width = 0;         // fraction of the content width
    // Run-time state.
    bool pressed = false;
    bool mouse_held = false;
    float x = 0, y = 0, w = 0, h = 0;  // screen pixels as last drawn
    int32_t pointer_index = -1;        // the contact that pressed it
    bool held_last_frame = false;
  };

  static constexpr char kDefaultTitle[] = "Keyboard";
  static const ImVec2 kZero;
  static const ImVec4 kButtonBgCol;
  static const ImVec4 kBorderCol;
  static const ImVec4 kBorderColHover;

  VirtualKeyboard();

  // Showing resets the key spacing; hiding also ends prompt mode.
  void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }

  // Shows the keyboard titled `prompt`; the next released key is recorded,
  // not sent.
  void OpenPromptMode(const std::string& prompt);
  bool IsPromptMode() const { return prompt_mode_; }
  uint32_t GetPromptScanCode() const { return prompt_scan_code_; }
  const std::string& GetPromptLabel() const { return prompt_label_; }

  void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel);

  // Touch contacts on the keys; true when a contact down hit a key.
  bool OnInputEvent(const InputDispatcherObserver::InputEventType& type,
                    const InputDispatcherObserver::InputEvent& event);

  // The keyboard window, first shown with `size` at the bottom centre.
  void Draw(const ImVec2& size);

  const std::vector<std::vector<ButtonModel>>& rows() const { return rows_; }
  const std::string& title() const { return title_; }
  bool shift() const { return shift_; }
  bool caps_lock() const { return caps_lock_; }
  ImGuiWindow* window() const { return window_; }

 private:
  bool RenderButton(ButtonModel& key, bool shifted, const ImVec2& size);
  void OnKey(const ButtonModel& key);

  std::vector<std::vector<ButtonModel>> rows_;
  std::string title_ = kDefaultTitle;
  ImVec2 spacing_;
  bool visible_ = false;
  bool shift_ = false;
  bool caps_lock_ = false;
  std::weak_ptr<DataChannelProxy> data_channel_;
  ImGuiWindow* window_ = nullptr;
  bool prompt_mode_ = false;
  uint32_t prompt_scan_code_ = 0;
  std::string prompt_label_;
};

}  // namespace remoting
