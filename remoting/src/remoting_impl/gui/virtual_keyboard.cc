/*
 * Draws a PC keyboard with ImGui and turns touches and clicks on it into key messages or a
 * recorded prompt answer. The constructor copies a static table into rows_, and Draw then writes
 * each key's screen rectangle into its model, which is what OnInputEvent tests contacts against;
 * touch therefore works on the layout of the last drawn frame. Touch and RenderButton's mouse
 * handling both set key.pressed first and then call OnKey, which reads it to tell a press from a
 * release. OnKey also keeps the Shift and Caps Lock state that selects the labels in the next
 * Draw.
 */
#include "remoting/src/remoting_impl/gui/virtual_keyboard.h"

#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;

// One table row, copied by the constructor into a ButtonModel that adds the run-time state.
// id_label has to differ between keys because ImGui derives the item's identity from it: both
// Shift keys show "Shift" but are VK_ShiftL and VK_ShiftR.
struct KeyDef {
  const char* id_label;
  const char* label;
  const char* shifted_label;
  uint32_t scan_code;
  // A row fits the window while its widths add up to at most 64; the bottom row uses
  // 6+6+6+22+6+6+4+4+4 = 64.
  int width64;  // 64ths of the content width
};

// Top row to bottom row. Delete, Home, End, Page Up and Page Down are the
// navigation block's keys, so they carry the extended codes (the keypad's
// 0x53/0x47/0x4F/0x49/0x51 would type digits with Num Lock on).
const std::vector<std::vector<KeyDef>>& Layout() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<std::vector<KeyDef>> layout = {
      {{"VK_Esc", "Esc", "Esc", 0x01, 6},
       {"VK_F1", "F1", "F1", 0x3B, 4},
       {"VK_F2", "F2", "F2", 0x3C, 4},
       {"VK_F3", "F3", "F3", 0x3D, 4},
       {"VK_F4", "F4", "F4", 0x3E, 4},
       {"VK_F5", "F5", "F5", 0x3F, 4},
       {"VK_F6", "F6", "F6", 0x40, 4},
       {"VK_F7", "F7", "F7", 0x41, 4},
       {"VK_F8", "F8", "F8", 0x42, 4},
       {"VK_F9", "F9", "F9", 0x43, 4},
       {"VK_F10", "F10", "F10", 0x44, 4},
       {"VK_F11", "F11", "F11", 0x57, 4},
       {"VK_F12", "F12", "F12", 0x58, 4},
       {"VK_Delete", "Delete", "Delete", 0xE053, 6}},
      {{"VK_`", "`", "~", 0x29, 4},
       {"VK_1", "1", "!", 0x02, 4},
       {"VK_2", "2", "@", 0x03, 4},
       {"VK_3", "3", "#", 0x04, 4},
       {"VK_4", "4", "$", 0x05, 4},
       {"VK_5", "5", "%", 0x06, 4},
       {"VK_6", "6", "^", 0x07, 4},
       {"VK_7", "7", "&", 0x08, 4},
       {"VK_8", "8", "*", 0x09, 4},
       {"VK_9", "9", "(", 0x0A, 4},
       {"VK_0", "0", ")", 0x0B, 4},
       {"VK_-", "-", "_", 0x0C, 4},
       {"VK_=", "=", "+", 0x0D, 4},
       {"VK_Bcks", "Bcks", "Bcks", 0x0E, 8},
       {"VK_Home", "Home", "Home", 0xE047, 4}},
      {{"VK_Tab ", "Tab", "Tab", 0x0F, 6},
       {"VK_q", "q", "Q", 0x10, 4},
       {"VK_w", "w", "W", 0x11, 4},
       {"VK_e", "e", "E", 0x12, 4},
       {"VK_r", "r", "R", 0x13, 4},
       {"VK_t", "t", "T", 0x14, 4},
       {"VK_y", "y", "Y", 0x15, 4},
       {"VK_u", "u", "U", 0x16, 4},
       {"VK_i", "i", "I", 0x17, 4},
       {"VK_o", "o", "O", 0x18, 4},
       {"VK_p", "p", "P", 0x19, 4},
       {"VK_[", "[", "{", 0x1A, 4},
       {"VK_]", "]", "}", 0x1B, 4},
       {"VK_\\", "\\", "|", 0x2B, 6},
       {"VK_PgUp", "PgUp", "PgUp", 0xE049, 4}},
      {{"VK_Caps", "Caps", "Caps", 0x3A, 7},
       {"VK_a", "a", "A", 0x1E, 4},
       {"VK_s", "s", "S", 0x1F, 4},
       {"VK_d", "d", "D", 0x20, 4},
       {"VK_f", "f", "F", 0x21, 4},
       {"VK_g", "g", "G", 0x22, 4},
       {"VK_h", "h", "H", 0x23, 4},
       {"VK_j", "j", "J", 0x24, 4},
       {"VK_k", "k", "K", 0x25, 4},
       {"VK_l", "l", "L", 0x26, 4},
       {"VK_;", ";", ":", 0x27, 4},
       {"VK_'", "'", "\"", 0x28, 4},
       {"VK_Enter", "Enter", "Enter", 0x1C, 9},
       {"VK_PgDn", "PgDn", "PgDn", 0xE051, 4}},
      {{"VK_ShiftL", "Shift", "Shift", 0x2A, 9},
       {"VK_z", "z", "Z", 0x2C, 4},
       {"VK_x", "x", "X", 0x2D, 4},
       {"VK_c", "c", "C", 0x2E, 4},
       {"VK_v", "v", "V", 0x2F, 4},
       {"VK_b", "b", "B", 0x30, 4},
       {"VK_n", "n", "N", 0x31, 4},
       {"VK_m", "m", "M", 0x32, 4},
       {"VK_,", ",", "<", 0x33, 4},
       {"VK_.", ".", ">", 0x34, 4},
       {"VK_/", "/", "?", 0x35, 4},
       {"VK_ShiftR", "Shift", "Shift", 0x36, 7},
       {"VK_AUP", "\u2191", "\u2191", 0xE048, 4},
       {"VK_End", "End", "End", 0xE04F, 4}},
      {{"VK_CtrlL", "Ctrl", "Ctrl", 0x1D, 6},
       {"VK_Wnd", "Wnd", "Wnd", 0xE05B, 6},
       {"VK_Alt", "Alt", "Alt", 0x38, 6},
       {"VK_Space", "Space", "Space", 0x39, 22},
       {"VK_AltGr", "AltGr", "AltGr", 0xE038, 6},
       {"VK_Ctrl", "Ctrl", "Ctrl", 0xE01D, 6},
       {"VK_AL", "\u2190", "\u2190", 0xE04B, 4},
       {"VK_AD", "\u2193", "\u2193", 0xE050, 4},
       {"VK_AR", "\u2192", "\u2192", 0xE04D, 4}},
  };
  return layout;
}

// OnKey recognises these keys by code, so the values must match the table. If they differed, the
// key would still be sent but the labels would not follow it.
constexpr uint32_t kShiftLeft = 0x2A;
constexpr uint32_t kShiftRight = 0x36;
constexpr uint32_t kCapsLock = 0x3A;

// Converted again whenever the keyboard is shown, hidden or opened for a prompt; until then the
// constructor's plain 2 pixels apply.
ImVec2 Spacing() { return ImVec2(DpiHelper::DpToPx(2.f), DpiHelper::DpToPx(2.f)); }

}  // namespace

const ImVec2 VirtualKeyboard::kZero(0.f, 0.f);
const ImVec4 VirtualKeyboard::kButtonBgCol(0.f, 0.f, 0.f, 96.f / 255.f);
const ImVec4 VirtualKeyboard::kBorderCol(1.f, 1.f, 1.f, 50.f / 255.f);
const ImVec4 VirtualKeyboard::kBorderColHover(1.f, 1.f, 1.f, 1.f);

VirtualKeyboard::VirtualKeyboard() : spacing_(2.f, 2.f) {
  for (const auto& row : Layout()) {
    auto& keys = rows_.emplace_back();
    for (const KeyDef& def : row) {
      ButtonModel key;
      key.id_label = def.id_label;
      key.label = def.label;
      key.shifted_label = def.shifted_label;
      key.scan_code = def.scan_code;
      // The cast comes before the division, as 4 / 64 in integers would be 0. Space, at 22, gets
      // 0.34375 of the content width.
      key.width = static_cast<float>(def.width64) / 64.f;
      keys.push_back(std::move(key));
    }
  }
}

// Hiding clears the recorded code, so a caller has to read it first. Zero can stand for "no key"
// because no key in the table has that code. The title returns to the default either way, so a
// prompt's text doesn't outlast it.
void VirtualKeyboard::SetVisible(bool visible) {
  spacing_ = Spacing();
  if (!visible) {
    prompt_mode_ = false;
    prompt_scan_code_ = 0;
  }
  title_ = kDefaultTitle;
  visible_ = visible;
}

void VirtualKeyboard::OpenPromptMode(const std::string& prompt) {
  prompt_mode_ = true;
  spacing_ = Spacing();
  title_ = prompt;
  visible_ = true;
}

// Held weakly: the keyboard doesn't keep the channel alive, and OnKey has to lock it for each
// message.
void VirtualKeyboard::SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) {
  data_channel_ = std::move(data_channel);
}

// Moves are ignored, so a finger that slides keeps the key it pressed and doesn't press the ones
// it crosses.
bool VirtualKeyboard::OnInputEvent(const Observer::InputEventType& type,
                                   const Observer::InputEvent& event) {
  if (!visible_ || type != Observer::kInputEventMotion) return false;
  const auto& m = event.motion;
  if (m.kind == Observer::kMotionContactDown) {
    bool hit = false;
    for (auto& row : rows_) {
      for (auto& key : row) {
        // Both edges count as inside. The gaps that Draw leaves between keys keep one point from
        // hitting two of them.
        if (m.x >= key.x && m.x <= key.x + key.w && m.y >= key.y && m.y <= key.y + key.h) {
          key.pressed = true;
          key.pointer_index = m.pointer_index;
          OnKey(key);
          hit = true;
        }
      }
    }
    return hit;
  }
  if (m.kind == Observer::kMotionContactUp) {
    for (auto& row : rows_) {
      for (auto& key : row) {
        // Matched by contact, not by position, so a finger that slid off its key still releases
        // it. Without this the host would see the key held down.
        if (key.pressed && key.pointer_index == m.pointer_index) {
          key.pressed = false;
          key.pointer_index = -1;
          OnKey(key);
        }
      }
    }
  }
  return false;  // a lift goes on to the other receivers
}

// The caller must update key.pressed before the call and make one call per change, since each call
// outside prompt mode can send a message.
void VirtualKeyboard::OnKey(const ButtonModel& key) {
  const bool pressed = key.pressed;
  if (!prompt_mode_) {
    // With the channel gone the message is dropped, but the Shift and Caps Lock state below still
    // changes.
    if (auto channel = data_channel_.lock()) {
      remoting_proto::ControlMessage message;
      auto* keyboard = message.mutable_keyboard_message();
      keyboard->set_event_type(pressed ? remoting_proto::kKeyDown : remoting_proto::kKeyUp);
      keyboard->set_scan_code(key.scan_code);
      channel->Send(message);
    }
  } else if (!pressed) {
    // Recorded on release, with the unshifted label: "a" gives 0x1E and "a" even while Shift is
    // on. Prompt mode stays on, so a later release replaces the answer.
    prompt_scan_code_ = key.scan_code;
    prompt_label_ = key.label;
  }
  // Shift follows the key's position, while Caps Lock flips on the press alone; flipping on the
  // release as well would undo it. Both also run in prompt mode, since the labels depend on them.
  if (key.scan_code == kShiftLeft || key.scan_code == kShiftRight) shift_ = pressed;
  if (key.scan_code == kCapsLock && pressed) caps_lock_ = !caps_lock_;
}

void VirtualKeyboard::Draw(const ImVec2& size) {
  ImGuiIO& io = ImGui::GetIO();
  // Dragging across keys must not move the window.
  const bool move_from_title = io.ConfigWindowsMoveFromTitleBarOnly;
  io.ConfigWindowsMoveFromTitleBarOnly = true;

  const float pad = DpiHelper::DpToPx(5.f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, spacing_);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kZero);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kButtonBgCol);
  ImGui::PushStyleColor(ImGuiCol_Button, kButtonBgCol);
  ImGui::PushStyleColor(ImGuiCol_Border, kBorderCol);

  const ImVec2 display = io.DisplaySize;
  // FirstUseEver applies the size and position only while ImGui has none stored for this window,
  // so a keyboard the user moved stays put. For an 800 x 240 window on 1280 x 720 with spacing 2,
  // the start is x = 240, y = 478.
  ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(
      ImVec2((display.x - size.x) / 2.f, display.y - size.y - spacing_.y),
      ImGuiCond_FirstUseEver);
  // The close button and the cancel keys clear this copy; visible_ follows only after End, so the
  // current frame is still drawn completely.
  bool open = visible_;
  if (ImGui::Begin(title_.c_str(), &open)) {
    window_ = ImGui::GetCurrentWindow();
    // Escape or B (repeats too) hides the keyboard wherever the focus is.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true) ||
        ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Repeat)) {
      open = false;
    }
    const ImVec2 content = ImGui::GetContentRegionAvail();
    // Six rows have five gaps: 310 pixels of height with spacing 2 give (310 - 10) / 6 = 50 per
    // row.
    const float row_height = (content.y - 5.f * spacing_.y) / 6.f;
    const bool appearing = ImGui::IsWindowAppearing();
    // Shift and Caps Lock cancel each other out, so with both on the "a" key shows "a". This picks
    // labels only; the scan code sent is the same.
    const bool shifted = shift_ != caps_lock_;

    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.f);
    bool first_key = true;
    for (auto& row : rows_) {
      for (size_t i = 0; i < row.size(); ++i) {
        ButtonModel& key = row[i];
        const bool edge = i == 0 || i + 1 == row.size();
        // Edge keys give up half a gap and inner keys a whole one, which adds up to the gaps in
        // the row. Nine keys with spacing 2 give up 7 x 2 + 2 x 1 = 16 pixels, the size of their
        // eight gaps.
        const float width = key.width * content.x - (edge ? spacing_.x / 2.f : spacing_.x);
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Has to be taken before RenderButton, which moves the cursor on.
        key.x = at.x;
        key.y = at.y;
        key.w = width;
        key.h = row_height;
        RenderButton(key, shifted, ImVec2(width, row_height));
        // Acts on the item submitted last, so it must directly follow the first key. It gives
        // keyboard and gamepad navigation a starting point when the window appears.
        if (first_key && appearing) ImGui::SetItemDefaultFocus();
        first_key = false;
        if (i + 1 < row.size()) ImGui::SameLine(0.f, spacing_.x);
      }
    }
    ImGui::PopStyleVar();
    ImGui::NavMoveRequestTryWrapping(ImGui::GetCurrentWindow(),
                                     ImGuiNavMoveFlags_LoopX | ImGuiNavMoveFlags_LoopY);
  }
  // ImGui needs End after every Begin, even one that returned false.
  ImGui::End();
  if (!open) visible_ = false;

  // The counts must equal the three colours and five style variables pushed before Begin; the
  // sixth variable was already popped inside the window.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(5);
  // The IO is shared by the other windows, so their setting has to come back.
  io.ConfigWindowsMoveFromTitleBarOnly = move_from_title;
}

// A button built from ImGui's internal steps: reserve the space, register the item, handle the
// press, draw. The library's own button has no way to show a key that a touch contact is holding.
bool VirtualKeyboard::RenderButton(ButtonModel& key, bool shifted, const ImVec2& size) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  ImGuiContext& g = *ImGui::GetCurrentContext();
  const ImGuiStyle& style = g.Style;
  const char* text = shifted ? key.shifted_label.c_str() : key.label.c_str();
  // Taken from id_label, not from the visible text, so a key held while Shift changes its label
  // remains the same item.
  const ImGuiID id = window->GetID(key.id_label.c_str());
  const ImVec2 label_size = ImGui::CalcTextSize(text, nullptr, true);
  const ImVec2 pos = window->DC.CursorPos;
  const ImVec2 item = ImGui::CalcItemSize(size, label_size.x + style.FramePadding.x * 2.f,
                                          label_size.y + style.FramePadding.y * 2.f);
  const ImRect bb(pos, ImVec2(pos.x + item.x, pos.y + item.y));
  ImGui::ItemSize(item, style.FramePadding.y);
  // False for an item that is clipped away, which then gets neither mouse handling nor drawing.
  if (!ImGui::ItemAdd(bb, id)) return false;

  // A key that a touch contact holds is the contact's until its lift.
  if (!(key.pressed && !key.mouse_held)) {
    bool hovered = false;
    bool held = false;
    // PressedOnClick reports the press when the mouse goes down instead of when it comes up, so
    // the host can see the key being held.
    if (ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick)) {
      key.pressed = true;
      key.mouse_held = true;
      OnKey(key);
    }
    // The release is the step from held to not held, so held_last_frame may be updated only after
    // this test.
    if (key.held_last_frame && !held) {
      key.pressed = false;
      key.mouse_held = false;
      OnKey(key);
    }
    key.held_last_frame = held;
  }

  // NavDisableHighlight is set while the mouse is in use, so the bright border appears only during
  // keyboard or gamepad navigation.
  const bool focused = g.NavId == id && !g.NavDisableHighlight;
  ImDrawList* draw = window->DrawList;
  // Coloured by key.pressed, so a key held by touch looks the same as one held by the mouse.
  draw->AddRectFilled(bb.Min, bb.Max,
                      ImGui::GetColorU32(key.pressed ? ImGuiCol_ButtonActive : ImGuiCol_Button),
                      style.FrameRounding);
  draw->AddRect(bb.Min, bb.Max,
                ImGui::ColorConvertFloat4ToU32(focused ? kBorderColHover : kBorderCol),
                style.FrameRounding, 0, style.FrameBorderSize);
  ImGui::RenderTextClipped(
      ImVec2(bb.Min.x + style.FramePadding.x, bb.Min.y + style.FramePadding.y),
      ImVec2(bb.Max.x - style.FramePadding.x, bb.Max.y - style.FramePadding.y), text, nullptr,
      &label_size, ImVec2(0.5f, 0.5f), &bb);
  return key.pressed;
}

}  // namespace remoting
