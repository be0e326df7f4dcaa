// The overlay's touch-device parts: the on-screen keyboard, the touch
// controls and their editor, and the gamepad-mapping editor, as the frame
// draws them and the routing offers them input.
#include "imgui.h"
#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/imgui_fonts.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;

namespace editor_icons {
// Code points that IconButton converts with IconText and draws in the icon font.
constexpr uint32_t kAddKey = 0xE312;
constexpr uint32_t kKeyJoysticks = 0xE89F;
constexpr uint32_t kMouseButton = 0xE323;
constexpr uint32_t kGamepadButton = 0xF135;
constexpr uint32_t kGamepadJoysticks = 0xF4C6;
constexpr uint32_t kSensitivity = 0xF747;
constexpr uint32_t kClose = 0xE5CA;
}  // namespace editor_icons

// One row of the "Gamepad buttons" popup: `entry` is the text in the list, `label` is the caption
// given to the new control, and `button` is the code handed to AddTouchControl.
struct GamepadEntry {
  const char* entry;
  const char* label;
  int32_t button;
};
// The single-bit codes have the same values as XInput's button flags. The triggers have no such
// flag there, so they use constants of TouchControls instead.
constexpr GamepadEntry kGamepadEntries[] = {
    {"DPad up", "UP", 0x1},
    {"DPad down", "DOWN", 0x2},
    {"DPad left", "LEFT", 0x4},
    {"DPad right", "RIGHT", 0x8},
    {"A", "A", 0x1000},
    {"B", "B", 0x2000},
    {"X", "X", 0x4000},
    {"Y", "Y", 0x8000},
    {"Left trigger", "LT", TouchControls::kLeftTrigger},
    {"Right trigger", "RT", TouchControls::kRightTrigger},
    {"Left shoulder", "LS", 0x100},
    {"Right shoulder", "RS", 0x200},
    {"Left stick button", "LThumb", 0x40},
    {"Right stick button", "RThumb", 0x80},
    {"Start", "Start", 0x10},
    {"Back", "Back", 0x20},
};

// A heading and a separator, then the entries.
bool BeginAddPopup(const char* name, const char* heading) {
  // On false the caller must not call ImGui::EndPopup; on true it must, after adding its entries.
  if (!ImGui::BeginPopup(name)) return false;
  ImGui::TextUnformatted(heading);
  ImGui::Separator();
  return true;
}

}  // namespace

const ImVec4 ImGuiRendererBase::kTouchEditorBackgroundColor(0.f, 0.f, 0.f, 0.7f);
const ImVec4 ImGuiRendererBase::kTouchEditorHeaderColor(1.f, 1.f, 1.f, 0.5f);

// Hands the current storage folder, app id, data channel and virtual devices to the touch parts.
// It runs before keyboard input and before the controls are drawn, so a changed channel or app id
// is picked up without a separate notification. The channel is passed on as a weak pointer, so
// this does not keep it alive.
void ImGuiRendererBase::SyncTouchParts() {
  const std::filesystem::path folder = settings_path().parent_path();
  touch_controls_.SetLocalStoragePath(folder, app_id());
  gamepad_editor_.SetLocalStoragePath(folder, app_id());
  const std::weak_ptr<DataChannelProxy> channel = data_channel();
  keyboard_.SetDataChannel(channel);
  touch_controls_.SetDataChannel(channel);
  touch_controls_.SetVirualInputOutput(virtual_input(), virtual_gamepads());
}

// Hooks of the frame and the routing.

bool ImGuiRendererBase::KeyboardOnInputEvent(const Observer::InputEventType& type,
                                             const Observer::InputEvent& event) {
  SyncTouchParts();
  return keyboard_.OnInputEvent(type, event);
}

bool ImGuiRendererBase::TouchControlsOnInputEvent(const Observer::InputEventType& type,
                                                  const Observer::InputEvent& event) {
  return touch_controls_.OnInputEvent(type, event);
}

void ImGuiRendererBase::DrawTouchEditorBackground() { DrawTouchControlsEditorBackground(); }

void ImGuiRendererBase::DrawTouchControls(ImFont* icon_font) {
  SyncTouchParts();
  touch_controls_.Draw(icon_font);
}

void ImGuiRendererBase::DrawTouchEditor() { DrawTouchControlsEditor(); }

void ImGuiRendererBase::DrawGamepadEditor() { gamepad_editor_.Draw(); }

void ImGuiRendererBase::DrawKeyboard(const ImVec2& size) { keyboard_.Draw(size); }

bool ImGuiRendererBase::IsKeyboardVisible() const { return keyboard_.IsVisible(); }

void ImGuiRendererBase::ToggleKeyboard() { keyboard_.SetVisible(!keyboard_.IsVisible()); }

// Only raises the flag; edit mode itself starts when DrawTouchControlsEditor draws its window
// body.
void ImGuiRendererBase::OpenTouchEditor() { touch_editor_open_ = true; }

// The touch-control editor.

void ImGuiRendererBase::DrawTouchControlsEditorBackground() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kTouchEditorBackgroundColor);
  // The window fills the display, so NoBringToFrontOnFocus matters: without it, a tap on the
  // background could raise it above the editor's window and hide the buttons.
  const ImGuiWindowFlags flags =
      ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
      ImGuiWindowFlags_NoBringToFrontOnFocus;
  if (ImGui::Begin("##touch_editor_overlay", nullptr, flags)) {
    const float height = ImGui::GetWindowHeight();
    ImGui::PushStyleColor(ImGuiCol_Text, kTouchEditorHeaderColor);
    ImGui::PushFont(title_font());
    const char* title = "Touch Controls Editor";
    const ImVec2 title_size = ImGui::CalcTextSize(title);
    // Only the title is centred, and the two lines below share its left edge. With a window 800
    // wide and a title 300 wide, `left` is 250.
    const float left = (ImGui::GetWindowWidth() - title_size.x) / 2.f;
    ImGui::SetCursorPos(ImVec2(left, height * 0.2f));
    ImGui::TextUnformatted(title);
    ImGui::PopFont();
    ImGui::SetCursorPos(ImVec2(left, height * 0.2f + title_size.y));
    ImGui::TextUnformatted("Add, move, and scale your controls. Changes are saved automatically.");
    ImGui::SetCursorPosX(left);
    ImGui::TextUnformatted("Tap the background to finish editing.");
    ImGui::PopStyleColor();

    // Back to the origin, so that the button spans the whole display, text included. Plain text
    // takes no clicks, so a tap on the words ends editing too.
    ImGui::SetCursorPos(ImVec2(0, 0));
    if (ImGui::InvisibleButton("##touch_editor_background_button", display)) {
      touch_controls_.SetEditMode(false);
      touch_editor_open_ = false;
    }
  }
  // End is due whatever Begin returned, and the pops below match the one colour and three style
  // variables pushed before it.
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

// Draws the row of icon buttons, then the popups they open. Every choice ends in touch_controls_:
// after the label, AddTouchControl takes a scan code, a gamepad button, a mouse button and a
// joystick kind, and the calls here set one of these and leave the others 0.
void ImGuiRendererBase::DrawTouchControlsEditor() {
  // Begin clears this copy when the title bar's close button is pressed; the member is updated
  // once, after End.
  bool open = touch_editor_open_;
  // Popup ids depend on the window in which OpenPopup is called. This popup is therefore opened
  // after End, and its BeginPopup has to run at that same outer level.
  bool open_sensitivity = false;
  const float pad = DpiHelper::DpToPx(5.f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, pad));
  if (ImGui::Begin("Touch controls editor", &open, ImGuiWindowFlags_NoResize)) {
    touch_controls_.SetEditMode(true);
    if (IconButton(editor_icons::kAddKey, "Add keyboard button", true)) {
      keyboard_.OpenPromptMode("Add keyboard button");
    }
    // Checked on each drawn frame, since the key is picked some time after the prompt opens. A
    // scan code of 0 counts as no key yet, so nothing is added while waiting.
    if (keyboard_.IsPromptMode() && keyboard_.GetPromptScanCode() != 0) {
      touch_controls_.AddTouchControl(keyboard_.GetPromptLabel(), keyboard_.GetPromptScanCode(),
                                      0, 0, 0);
      keyboard_.SetVisible(false);
    }
    ImGui::SameLine();
    if (IconButton(editor_icons::kKeyJoysticks, "Add keyboard joysticks", true)) {
      ImGui::OpenPopup("Keyboard joysticks");
    }
    ImGui::SameLine();
    if (IconButton(editor_icons::kMouseButton, "Add mouse button", true)) {
      ImGui::OpenPopup("Mouse buttons");
    }
    ImGui::SameLine();
    if (IconButton(editor_icons::kGamepadButton, "Add gamepad button", true)) {
      ImGui::OpenPopup("Gamepad buttons");
    }
    ImGui::SameLine();
    if (IconButton(editor_icons::kGamepadJoysticks, "Add gamepad joysticks", true)) {
      ImGui::OpenPopup("Gamepad joysticks");
    }
    ImGui::SameLine();
    if (IconButton(editor_icons::kSensitivity, "Sensitivity")) open_sensitivity = true;
    ImGui::SameLine();
    if (IconButton(editor_icons::kClose, "Close touch editor")) {
      touch_controls_.SetEditMode(false);
      open = false;
    }

    // The popup names must equal the strings passed to OpenPopup above, and both calls must be
    // made inside this window, or the ids differ and the popup never shows.
    if (BeginAddPopup("Keyboard joysticks", "Add keyboard joystick")) {
      if (ImGui::Selectable("WSAD Joystick")) {
        touch_controls_.AddTouchControl("WSAD", 0, 0, 0, TouchControls::kJoystickWSAD);
      }
      if (ImGui::Selectable("WSAD Button Group")) touch_controls_.AddWSADGroup();
      if (ImGui::Selectable("Arrows Joystick")) {
        touch_controls_.AddTouchControl("Arrows", 0, 0, 0, TouchControls::kJoystickArrows);
      }
      if (ImGui::Selectable("Arrows Button Group")) touch_controls_.AddArrowsGroup();
      ImGui::EndPopup();
    }
    if (BeginAddPopup("Mouse buttons", "Add mouse button")) {
      // Mouse buttons are numbered left 1, right 2, middle 3, which is not X11's order, where the
      // middle button is 2.
      if (ImGui::Selectable("Left mouse button")) touch_controls_.AddTouchControl("LMB", 0, 0, 1, 0);
      if (ImGui::Selectable("Middle mouse button")) {
        touch_controls_.AddTouchControl("MMB", 0, 0, 3, 0);
      }
      if (ImGui::Selectable("Right mouse button")) {
        touch_controls_.AddTouchControl("RMB", 0, 0, 2, 0);
      }
      ImGui::EndPopup();
    }
    if (BeginAddPopup("Gamepad buttons", "Add gamepad button")) {
      // For example, the "Left shoulder" row adds a control captioned "LS" with button 0x100.
      for (const GamepadEntry& e : kGamepadEntries) {
        if (ImGui::Selectable(e.entry)) touch_controls_.AddTouchControl(e.label, 0, e.button, 0, 0);
      }
      ImGui::EndPopup();
    }
    if (BeginAddPopup("Gamepad joysticks", "Add gamepad joystick")) {
      if (ImGui::Selectable("Left stick")) {
        touch_controls_.AddTouchControl("LEFT", 0, 0, 0, TouchControls::kJoystickLeft);
      }
      if (ImGui::Selectable("Right stick")) {
        touch_controls_.AddTouchControl("RIGHT", 0, 0, 0, TouchControls::kJoystickRight);
      }
      ImGui::EndPopup();
    }
  }
  ImGui::End();
  ImGui::PopStyleVar();

  // This can only close the editor, never reopen it.
  touch_editor_open_ = touch_editor_open_ && open;
  if (open_sensitivity) ImGui::OpenPopup("SensitivitySettings");
  // The window body turns edit mode on whenever it is drawn, even in the frame in which the title
  // bar closes it, so it has to be turned off again after that.
  if (!touch_editor_open_) touch_controls_.SetEditMode(false);
}

// An invisible button takes the input and the looks are painted over it. `label` is never drawn:
// it serves as the item's id, so it must be unique within the window. `plus` adds a small plus
// sign in the lower right corner.
bool ImGuiRendererBase::IconButton(uint32_t icon, const char* label, bool plus) {
  const float side = DpiHelper::DpToPx(50.f);
  // Read before the button is submitted, because that moves the cursor on.
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 end(pos.x + side, pos.y + side);
  const bool clicked = ImGui::InvisibleButton(label, ImVec2(side, side));
  // Active is tested first, since a pressed button is normally hovered as well. These queries
  // refer to the last item, so they must directly follow the button.
  const ImGuiCol outline = ImGui::IsItemActive()    ? ImGuiCol_ButtonActive
                           : ImGui::IsItemHovered() ? ImGuiCol_ButtonHovered
                                                    : ImGuiCol_Button;
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRect(pos, end, ImGui::GetColorU32(outline), DpiHelper::DpToPx(4.f), 0, 1.f);
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  if (plus) {
    const float len = DpiHelper::DpToPx(8.f);
    // At one pixel per dp and a button at (0, 0), the corner is (46, 46). The strokes then run
    // from (38, 42) to (46, 42) and from (42, 38) to (42, 46), crossing at (42, 42).
    const ImVec2 corner(end.x - DpiHelper::DpToPx(4.f), end.y - DpiHelper::DpToPx(4.f));
    draw->AddLine(ImVec2(corner.x - len, corner.y - len / 2.f), ImVec2(corner.x, corner.y - len / 2.f),
                  text, 1.f);
    draw->AddLine(ImVec2(corner.x - len / 2.f, corner.y - len), ImVec2(corner.x - len / 2.f, corner.y),
                  text, 1.f);
  }
  // Without an icon font the outline and plus sign are still drawn and the button still works.
  if (ImFont* font = icon_font()) {
    const std::string glyph = IconText(icon);
    const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.f, glyph.c_str());
    // Centres the glyph by its measured size: one 24 wide in a side of 50 starts 13 from the left.
    draw->AddText(font, font->FontSize,
                  ImVec2(pos.x + (side - size.x) / 2.f, pos.y + (side - size.y) / 2.f), text,
                  glyph.c_str());
  }
  return clicked;
}

}  // namespace remoting
