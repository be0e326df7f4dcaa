/*
 * Keeps a list of on-screen controls and turns finger events that land on them into key, mouse and
 * gamepad output. Draw loads the stored layout on its first call, shows each control in an ImGui
 * window of its own and reads the window's place back into the control, so touches are tested
 * against what was last drawn. A contact down claims a control by storing the finger's index in
 * it; later moves and the lift find the control by that index and go through OnMove and OnKey. The
 * storage folder and app id have to be set before the first Draw, because the layout path is built
 * from them.
 */
#include "remoting/src/remoting_impl/gui/touch_controls.h"

#include <array>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/atomic_file.h"
#include "remoting/src/remoting_impl/gui/imgui_fonts.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;

constexpr size_t kMaxSafeNameLength = 64;
constexpr size_t kHashedNamePrefix = 47;  // + '-' + 16 hex digits = 64

// PC scan codes. The arrows carry the extended prefix 0xE0 in the high byte; without it 0x48 would
// mean the keypad's key.
constexpr uint32_t kKeyW = 0x11, kKeyA = 0x1E, kKeyS = 0x1F, kKeyD = 0x20;
constexpr uint32_t kKeyUp = 0xE048, kKeyLeft = 0xE04B, kKeyDown = 0xE050, kKeyRight = 0xE04D;

// Filled by position below, so the order of the fields and of the two initialisers has to stay the
// same.
struct StickKeys {
  uint32_t left, right, up, down;
};
constexpr StickKeys kWSADKeys{kKeyA, kKeyD, kKeyW, kKeyS};
constexpr StickKeys kArrowKeys{kKeyLeft, kKeyRight, kKeyUp, kKeyDown};

// The result becomes part of a file name on disk, so changing a constant or the order of xor and
// multiply would make stored layouts unreachable. The unsigned loop variable gives bytes above 127
// the same hash whether char is signed or not, and the multiplication wraps modulo 2^64.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

const ImVec2 TouchControls::kZero(0.f, 0.f);
const ImVec4 TouchControls::kControlBg(0.f, 0.f, 0.f, 72.f / 255.f);
const ImVec4 TouchControls::kTextColor(1.f, 1.f, 1.f, 200.f / 255.f);

std::string TouchControls::SafeFileNamePart(const std::string& app_id) {
  std::string safe;
  safe.reserve(app_id.size());
  // Works byte by byte, so a UTF-8 character of three bytes turns into three underscores.
  for (char c : app_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    safe += ok ? c : '_';
  }
  // An id that is already clean and short is used as it is: "a_b" stays "a_b", while "a/b" becomes
  // "a_b-" plus 16 hex digits, so the two do not share a file.
  if (safe == app_id && safe.size() <= kMaxSafeNameLength) return safe;
  // Changed or too long: keep the ids apart by a hash of the original.
  if (safe.size() > kHashedNamePrefix) safe.resize(kHashedNamePrefix);
  // Hashes the uncut id, so long ids that agree in their first 47 characters still get different
  // hashes in practice.
  return fmt::format("{}-{:016x}", safe, Fnv1a(app_id));
}

// Only stores the values. A layout that Draw has already loaded is not read again, but the next
// Save goes to the new path.
void TouchControls::SetLocalStoragePath(const std::filesystem::path& storage_folder,
                                        const std::string& app_id) {
  storage_folder_ = storage_folder;
  app_id_ = app_id;
}

// Held weakly: the channel's owner decides its lifetime, and senders lock it for each use and send
// nothing once it is gone.
void TouchControls::SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) {
  data_channel_ = std::move(data_channel);
}

// Neither pointer is owned, so both must stay valid while touches are routed here. Only record 0
// of the gamepad array is written.
void TouchControls::SetVirualInputOutput(InputDispatcherObserver* input, GamepadState* gamepads) {
  input_ = input;
  gamepads_ = gamepads;
}

void TouchControls::SetEditMode(bool edit) {
  edit_mode_ = edit;
  if (!edit) Save();
}

std::filesystem::path TouchControls::LayoutPath() const {
  return storage_folder_ / (kFilePrefix + SafeFileNamePart(app_id_) + kFileSuffix);
}

ImVec2 TouchControls::DisplaySize() const {
  // ImGui::GetIO needs a context. The zero size returned without one is what Save checks for
  // before it divides.
  if (!ImGui::GetCurrentContext()) return kZero;
  return ImGui::GetIO().DisplaySize;
}

// Adding.

std::optional<uint32_t> TouchControls::GetIcon(uint32_t scan_code, int32_t gamepad_button,
                                               uint8_t mouse_button, uint8_t joystick_type) {
  // Tests the kinds in the same order as OnKey: key, gamepad, mouse, stick. Space (0x39) is the
  // one key with an icon; no value means Draw shows the label instead.
  if (scan_code != 0) return scan_code == 0x39 ? std::optional<uint32_t>(0xE256) : std::nullopt;
  if (gamepad_button != 0) {
    switch (gamepad_button) {
      case Observer::kGamepadDpadUp:
        return 0xEEC9;
      case Observer::kGamepadDpadDown:
        return 0xEECC;
      case Observer::kGamepadDpadLeft:
        return 0xEECB;
      case Observer::kGamepadDpadRight:
        return 0xEECA;
      case Observer::kGamepadLeftThumb:
        return 0xEED6;
      case Observer::kGamepadRightThumb:
        return 0xEED4;
      case Observer::kGamepadLeftShoulder:
        return 0xEEE0;
      case Observer::kGamepadRightShoulder:
        return 0xEEDF;
      case kLeftTrigger:
        return 0xEED2;
      case kRightTrigger:
        return 0xEED1;
      default:
        return std::nullopt;
    }
  }
  if (mouse_button != 0) return std::nullopt;
  if (joystick_type == kJoystickLeft) return 0xEED5;
  if (joystick_type == kJoystickRight) return 0xEED3;
  return std::nullopt;
}

void TouchControls::AddTouchControl(const std::string& label, uint32_t scan_code,
                                    int32_t gamepad_button, uint8_t mouse_button,
                                    uint8_t joystick_type) {
  TouchControl c;
  // The counter does not go back when a control is deleted, so a new control cannot take over the
  // ImGui window, and with it the remembered place, of a deleted one.
  c.id = "control_" + std::to_string(control_counter_++);
  c.label = label;
  c.scan_code = scan_code;
  c.gamepad_button = gamepad_button;
  c.mouse_button = mouse_button;
  c.joystick_type = static_cast<JoystickType>(joystick_type);
  c.icon = GetIcon(scan_code, gamepad_button, mouse_button, joystick_type);
  c.button_mode = kPush;
  const ImVec2 display = DisplaySize();
  // This is the top left corner, so the control hangs down and to the right of the display's
  // centre. On an 800 x 600 display it starts at (400, 300).
  c.pos = ImVec2(display.x / 2.f, display.y / 2.f);
  const float side = DpiHelper::DpToPx(IsStick(c) ? 100.f : 50.f);
  c.size = ImVec2(side, side);
  controls_.push_back(std::move(c));
}

void TouchControls::AddWSADGroup() {
  // AddKeyGroup places the keys by index, so they must come in the order up, down, left, right.
  AddKeyGroup({{{"W", kKeyW}, {"S", kKeyS}, {"A", kKeyA}, {"D", kKeyD}}});
}

void TouchControls::AddArrowsGroup() {
  AddKeyGroup({{{"\u2191", kKeyUp},
                {"\u2193", kKeyDown},
                {"\u2190", kKeyLeft},
                {"\u2192", kKeyRight}}});
}

// Four key controls in a cross around the display's centre: up above it,
// down on it, left and right beside it.
void TouchControls::AddKeyGroup(const std::array<std::pair<const char*, uint32_t>, 4>& keys) {
  // Remembers an index rather than a reference, since adding controls may reallocate the vector.
  // With one pixel per dp on 800 x 600, the four land at (400, 240), (400, 300), (340, 300) and
  // (460, 300), leaving gaps of 10 pixels between the 50 pixel buttons.
  const size_t first = controls_.size();
  for (const auto& [label, code] : keys) AddTouchControl(label, code, 0, 0, 0);
  const ImVec2 display = DisplaySize();
  const ImVec2 c(display.x / 2.f, display.y / 2.f);
  const float step = DpiHelper::DpToPx(60.f);
  controls_[first].pos = ImVec2(c.x, c.y - step);
  controls_[first + 1].pos = c;
  controls_[first + 2].pos = ImVec2(c.x - step, c.y);
  controls_[first + 3].pos = ImVec2(c.x + step, c.y);
}

// The layout file.

void TouchControls::Load() {
  const std::filesystem::path path = LayoutPath();
  spdlog::info("Loading touch layout from: {}", path.string());
  std::ifstream in(path, std::ios::binary);
  // A missing file returns before the list is cleared, so controls added before the first Draw
  // survive. A file that opens replaces them, even when it turns out to be damaged.
  if (!in) {
    spdlog::info("Failed to open touch layout file: {}", path.string());
    return;
  }
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  controls_.clear();
  // Ids restart with the list, so they follow file order from control_0. A skipped entry uses up
  // no number.
  control_counter_ = 0;
  remoting_proto::TouchScreenLayout layout;
  // A damaged file is no layout at all: half of one could hold controls
  // the user never made.
  if (in.bad() || !layout.ParseFromString(data)) {
    spdlog::info("Failed to deserialize touch layout");
    return;
  }
  const ImVec2 display = DisplaySize();
  for (const auto& stored : layout.controls()) {
    // Infinity would pass the size comparisons and a position has no other check, hence the
    // finiteness tests. The upper limits matter for the narrowing casts below: a mouse button of
    // 257 would otherwise become 1. Casting the button mode to unsigned turns a negative value
    // into a huge one, which fails too. Positions outside the display are accepted.
    const bool valid = Finite(stored.pos_x()) && Finite(stored.pos_y()) &&
                       Finite(stored.size_x()) && Finite(stored.size_y()) &&
                       stored.size_x() > 0 && stored.size_y() > 0 && stored.mouse_button() <= 3 &&
                       stored.joystick_type() <= kJoystickArrows &&
                       static_cast<uint32_t>(stored.button_mode()) <= kToggle;
    if (!valid) {
      spdlog::info("Skipping an invalid control of the touch layout: {}", stored.label());
      continue;
    }
    TouchControl c;
    c.id = "control_" + std::to_string(control_counter_++);
    c.label = stored.label();
    c.scan_code = stored.scan_code();
    c.gamepad_button = stored.gamepad_button();
    c.mouse_button = static_cast<uint8_t>(stored.mouse_button());
    c.joystick_type = static_cast<JoystickType>(stored.joystick_type());
    c.button_mode = static_cast<uint8_t>(stored.button_mode());
    // The icon is not stored in the file but worked out again from the control's kind.
    c.icon = GetIcon(c.scan_code, c.gamepad_button, c.mouse_button, c.joystick_type);
    // The file holds fractions of the display: 0.25 gives x = 200 on a width of 800 and 400 on
    // 1600. Sizes scale the same way, each axis on its own.
    c.pos = ImVec2(stored.pos_x() * display.x, stored.pos_y() * display.y);
    c.size = ImVec2(stored.size_x() * display.x, stored.size_y() * display.y);
    controls_.push_back(std::move(c));
  }
}

void TouchControls::Save() {
  const std::filesystem::path path = LayoutPath();
  spdlog::info("Saving touch layout to: {}", path.string());
  const ImVec2 display = DisplaySize();
  if (display.x <= 0 || display.y <= 0) {
    // Fractions of nothing would spoil the file.
    spdlog::info("Failed to serialize touch layout");
    return;
  }
  remoting_proto::TouchScreenLayout layout;
  for (const TouchControl& c : controls_) {
    auto* stored = layout.add_controls();
    stored->set_pos_x(c.pos.x / display.x);
    stored->set_pos_y(c.pos.y / display.y);
    stored->set_size_x(c.size.x / display.x);
    stored->set_size_y(c.size.y / display.y);
    stored->set_label(c.label);
    if (c.scan_code) stored->set_scan_code(c.scan_code);
    if (c.gamepad_button) stored->set_gamepad_button(c.gamepad_button);
    if (c.mouse_button) stored->set_mouse_button(c.mouse_button);
    if (c.joystick_type) stored->set_joystick_type(c.joystick_type);
    // The number goes into the file unchanged, so kPush and kToggle must keep matching the values
    // of the stored enum.
    stored->set_button_mode(static_cast<remoting_proto::TouchButtonMode>(c.button_mode));
  }
  std::string data;
  // Serialised in memory first, so a failure here leaves the existing file untouched.
  if (!layout.SerializeToString(&data)) {
    spdlog::info("Failed to serialize touch layout");
    return;
  }
  std::string error;
  if (!WriteFileAtomically(path, data, &error)) {
    spdlog::info("Failed to open touch layout file for saving: {} ({})", path.string(), error);
  }
}

// Drawing.

void TouchControls::Draw(ImFont* icon_font) {
  // Loading waits for the first frame because the stored fractions need the display size from
  // ImGui. The flag is set whatever the outcome, so a missing or damaged file is not tried again
  // on the next frame.
  if (!loaded_) {
    Load();
    loaded_ = true;
  }
  // Without padding the content area covers the whole window, so the position and size read back
  // in the loop are the window's own. With padding they would lie inside its edge, and the touch
  // area would shrink.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, kZero);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kZero);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kControlBg);
  ImGui::PushStyleColor(ImGuiCol_Text, kTextColor);
  const float small = ImGui::CalcTextSize("\u00d7").y;
  const float inset = DpiHelper::DpToPx(5.f);

  ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoNav;
  // Outside edit mode the windows are pinned. In edit mode ImGui itself does the moving and
  // resizing, and the loop picks up the result.
  if (!edit_mode_) {
    flags |= ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus;
  }
  // The index advances only when nothing was deleted, because after an erase the next control sits
  // at the same index.
  for (size_t i = 0; i < controls_.size();) {
    TouchControl& c = controls_[i];
    // The place is imposed once. Doing it on each frame would undo the user's drags. After that
    // the window is the authority, so code that wants to set pos or size must do so before the
    // control is first drawn.
    if (!c.placed) {
      ImGui::SetNextWindowPos(c.pos);
      ImGui::SetNextWindowSize(c.size);
      c.placed = true;
    }
    ImGui::Begin(c.id.c_str(), nullptr, flags);
    c.window = ImGui::GetCurrentWindow();
    c.display_index = 0;  // one display
    // Carries a drag or resize back into the control, where OnInputEvent tests touches against it
    // and Save stores it.
    c.pos = ImGui::GetCursorScreenPos();
    c.size = ImGui::GetContentRegionAvail();

    // Mouse controls draw a picture of a mouse in DrawControl, so neither icon nor label is used
    // for them.
    const bool has_icon = c.icon.has_value() && c.mouse_button == 0;
    const std::string text = has_icon ? IconText(*c.icon) : c.label;
    if (has_icon && icon_font) ImGui::PushFont(icon_font);
    DrawControl(c.id, text.c_str(), c.size, c.active, IsStick(c), c.deflection, c.mouse_button);
    if (has_icon && icon_font) ImGui::PopFont();

    bool deleted = false;
    if (edit_mode_) {
      // Sticks get no mode button, since recentring on the lift happens only in push mode.
      if (!IsStick(c)) {
        // Moves the cursor back over the control just drawn, so the small buttons lie on top of
        // it.
        ImGui::SetCursorPos(ImVec2(inset, inset));
        if (ImGui::Button(c.button_mode == kToggle ? "T" : "P", ImVec2(small, small))) {
          ImGui::OpenPopup("Control mode");
        }
        // The popup would inherit the zero padding set for the control windows. The pop below runs
        // whether or not the popup is open, whereas EndPopup belongs only to a BeginPopup that
        // returned true.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(inset, inset));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(inset, inset));
        if (ImGui::BeginPopup("Control mode")) {
          ImGui::TextUnformatted("Button mode");
          ImGui::Separator();
          if (ImGui::Selectable("Push", c.button_mode == kPush)) c.button_mode = kPush;
          if (ImGui::Selectable("Toggle", c.button_mode == kToggle)) c.button_mode = kToggle;
          ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
      }
      ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x - small - inset, inset));
      // Only noted here. End must still be called for this window, and erasing now would leave the
      // reference c dangling.
      deleted = ImGui::Button("\u00d7", ImVec2(small, small));
    }
    ImGui::End();
    if (deleted) {
      controls_.erase(controls_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    ++i;
  }
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(2);
}

void TouchControls::DrawControl(const std::string& id, const char* text, const ImVec2& size,
                                bool active, bool is_stick, const ImVec2& deflection,
                                uint8_t mouse_button) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImRect bb(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  ImGui::ItemSize(size);
  // Registers the area without any button behaviour, so in edit mode a drag that starts on it
  // still moves the window. A clipped control is not drawn.
  if (!ImGui::ItemAdd(bb, window->GetID(("internal_" + id).c_str()))) return;
  ImDrawList* draw = window->DrawList;
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImU32 border = ImGui::GetColorU32(ImGuiCol_Border);
  if (active) {
    draw->AddRectFilled(bb.Min, bb.Max, ImGui::GetColorU32(ImGuiCol_ButtonActive, 0.2f),
                        style.FrameRounding);
    draw->AddRect(bb.Min, bb.Max, border, style.FrameRounding);
  }
  if (is_stick) {
    const ImVec2 knob(size.x * 0.4f, size.y * 0.4f);
    // Maps a deflection of -1 to 1 onto the full side. On a 100 pixel stick, 0 puts the knob's
    // centre at 50 and 1 puts it at 100, where half of the 40 pixel knob reaches past the edge.
    const ImVec2 centre(origin.x + (deflection.x * 0.5f + 0.5f) * size.x,
                        origin.y + (deflection.y * 0.5f + 0.5f) * size.y);
    const ImVec2 a(centre.x - knob.x / 2.f, centre.y - knob.y / 2.f);
    const ImVec2 b(centre.x + knob.x / 2.f, centre.y + knob.y / 2.f);
    draw->AddRectFilled(a, b, ImGui::ColorConvertFloat4ToU32(kControlBg), style.FrameRounding);
    draw->AddRect(a, b, border, style.FrameRounding);
  }
  const ImVec2 centre(origin.x + size.x / 2.f, origin.y + size.y / 2.f);
  if (mouse_button == 0) {
    const ImVec2 text_size = ImGui::CalcTextSize(text);
    draw->AddText(ImVec2(centre.x - text_size.x / 2.f, centre.y - text_size.y / 2.f),
                  ImGui::GetColorU32(ImGuiCol_Text), text);
  } else {
    const MouseButtonIcon icon = mouse_button == 2   ? kMouseIconRight
                                 : mouse_button == 3 ? kMouseIconMiddle
                                                     : kMouseIconLeft;
    DrawMouseButtonIcon(draw, centre, DpiHelper::DpToPx(25.f), icon,
                        IM_COL32(255, 255, 255, 200));
  }
}

void TouchControls::DrawMouseButtonIcon(ImDrawList* draw, const ImVec2& centre, float s,
                                        MouseButtonIcon icon, ImU32 colour) {
  // All measures scale with the height s. For s = 25 the body is 15.5 wide with a 1.625 line, and
  // the filled button ends 7.5 below the top.
  const float w = 0.62f * s;
  const float line = 0.065f * s;
  const ImVec2 top_left(centre.x - w / 2.f, centre.y - s / 2.f);
  const ImVec2 bottom_right(centre.x + w / 2.f, centre.y + s / 2.f);
  draw->AddRect(top_left, bottom_right, colour, 0.25f * s, 0, line);
  const float top = top_left.y + line;
  const float split = top_left.y + 0.3f * s;
  switch (icon) {
    case kMouseIconLeft:
      draw->AddRectFilled(ImVec2(top_left.x + line, top), ImVec2(centre.x, split), colour,
                          0.2f * s, ImDrawFlags_RoundCornersTopLeft);
      break;
    case kMouseIconRight:
      draw->AddRectFilled(ImVec2(centre.x, top), ImVec2(bottom_right.x - line, split), colour,
                          0.2f * s, ImDrawFlags_RoundCornersTopRight);
      break;
    case kMouseIconMiddle: {
      // The wheel's centre. For s = 25 it lies 4 below the top, and the wheel reaches from 1.5 to
      // 6.5.
      const float wy = top_left.y + 0.16f * s;
      draw->AddRectFilled(ImVec2(centre.x - 0.05f * s, wy - 0.1f * s),
                          ImVec2(centre.x + 0.05f * s, wy + 0.1f * s), colour, 0.1f * s);
      break;
    }
  }
}

// Touch input.

bool TouchControls::OnInputEvent(const Observer::InputEventType& type,
                                 const Observer::InputEvent& event) {
  if (edit_mode_ || type != Observer::kInputEventMotion || controls_.empty()) return false;
  const auto& m = event.motion;
  if (m.kind != Observer::kMotionMove && m.kind != Observer::kMotionContactDown &&
      m.kind != Observer::kMotionContactUp) {
    return false;
  }
  for (TouchControl& c : controls_) {
    switch (m.kind) {
      case Observer::kMotionContactDown: {
        // Edges count as inside. Where controls overlap, the one earlier in the list takes the
        // touch.
        if (m.x < c.pos.x || m.x > c.pos.x + c.size.x || m.y < c.pos.y ||
            m.y > c.pos.y + c.size.y) {
          continue;
        }
        spdlog::info("Control pressed {}", c.id);
        bool pressed = true;
        // A toggle flips on the contact down. The second touch leaves it inactive, so the lift
        // that follows matches no control and is passed on.
        if (c.button_mode == kToggle) {
          c.active = !c.active;
          pressed = c.active;
        } else {
          c.active = true;
        }
        c.pointer_index = m.pointer_index;
        OnKey(c, pressed);
        return true;
      }
      case Observer::kMotionMove: {
        // Matched by finger, not by position, so a finger that slides off a stick keeps steering
        // it.
        if (!c.active || c.pointer_index != m.pointer_index) continue;
        // Position within the control as a fraction, clamped and then stretched to -1 to 1. For a
        // stick at x = 300 and 100 wide, a touch at 325 gives 0.25 and so -0.5, and one at 450
        // gives 1. A side of zero length counts as centred.
        const float fx = c.size.x > 0 ? (m.x - c.pos.x) / c.size.x : 0.5f;
        const float fy = c.size.y > 0 ? (m.y - c.pos.y) / c.size.y : 0.5f;
        const ImVec2 d((std::clamp(fx, 0.f, 1.f) - 0.5f) * 2.f,
                       (std::clamp(fy, 0.f, 1.f) - 0.5f) * 2.f);
        // Must run before the deflection is updated, because OnMove compares the new position with
        // the old one to find threshold crossings.
        OnMove(c, d.x, d.y);
        c.deflection = d;
        c.pointer_index = m.pointer_index;
        return true;
      }
      case Observer::kMotionContactUp: {
        if (!c.active || c.pointer_index != m.pointer_index) continue;
        spdlog::info("Control released {}", c.id);
        c.deflection = kZero;
        // Forgetting the finger also matters for a toggle that stays active: a later finger with
        // the same index must not be taken for its holder.
        c.pointer_index = -1;
        if (c.button_mode != kToggle) {
          c.active = false;
          OnKey(c, false);
        }
        return true;
      }
      default:
        return false;
    }
  }
  return false;
}

void TouchControls::SendKey(uint32_t scan_code, bool down) {
  auto channel = data_channel_.lock();
  if (!channel) return;
  remoting_proto::ControlMessage message;
  auto* keyboard = message.mutable_keyboard_message();
  keyboard->set_event_type(down ? remoting_proto::kKeyDown : remoting_proto::kKeyUp);
  keyboard->set_scan_code(scan_code);
  channel->Send(message);
}

// Callers check input_ and gamepads_ first; both are used here unguarded. With count false the
// handler is told of the new state but the change counter stays as it was.
void TouchControls::GamepadChanged(bool count) {
  if (count) ++gamepads_[0].change_counter;
  input_->OnGamepadStateChanged(0, gamepads_);
}

// The first nonzero kind decides what is sent, in the same order as in GetIcon.
void TouchControls::OnKey(TouchControl& c, bool pressed) {
  auto channel = data_channel_.lock();
  if (!channel) return;
  if (c.scan_code != 0) {
    SendKey(c.scan_code, pressed);
    return;
  }
  if (c.gamepad_button != 0) {
    if (!input_ || !gamepads_) return;
    GamepadState& pad = gamepads_[0];
    // Triggers must be told apart before the bit operations: they are -1 and -2, and -1 cast to
    // unsigned would set every button bit.
    if (c.gamepad_button == kLeftTrigger) {
      pad.left_trigger = pressed ? 1.f : 0.f;
    } else if (c.gamepad_button == kRightTrigger) {
      pad.right_trigger = pressed ? 1.f : 0.f;
    } else if (pressed) {
      pad.buttons |= static_cast<uint32_t>(c.gamepad_button);
    } else {
      pad.buttons &= ~static_cast<uint32_t>(c.gamepad_button);
    }
    GamepadChanged(true);
    return;
  }
  if (c.mouse_button >= 1 && c.mouse_button <= 3) {
    remoting_proto::ControlMessage message;
    auto* mouse = message.mutable_mouse_message();
    remoting_proto::MouseEvent type = remoting_proto::kMouseUnknown;
    switch (c.mouse_button) {
      case 1:
        type = pressed ? remoting_proto::kMouseLeftDown : remoting_proto::kMouseLeftUp;
        break;
      case 2:
        type = pressed ? remoting_proto::kMouseRightDown : remoting_proto::kMouseRightUp;
        break;
      default:
        type = pressed ? remoting_proto::kMouseMiddleDown : remoting_proto::kMouseMiddleUp;
        break;
    }
    mouse->set_event_type(type);
    // Zero deltas make the message report the button alone, with no movement.
    mouse->set_delta_x(0);
    mouse->set_delta_y(0);
    channel->Send(message);
    return;
  }
  // Pressing a stick sends nothing; output starts with the first move. What follows is the
  // recentring on the lift.
  if (!IsStick(c) || pressed) return;
  switch (c.joystick_type) {
    case kJoystickLeft:
    case kJoystickRight:
      if (!input_ || !gamepads_) return;
      if (c.joystick_type == kJoystickLeft) {
        gamepads_[0].left_stick_x = gamepads_[0].left_stick_y = 0.f;
      } else {
        gamepads_[0].right_stick_x = gamepads_[0].right_stick_y = 0.f;
      }
      GamepadChanged(false);
      break;
    case kJoystickWSAD:
      // Releases the four keys without asking which are down: OnInputEvent has already zeroed the
      // deflection, so that can no longer be told from it.
      for (uint32_t code : {kKeyW, kKeyS, kKeyA, kKeyD}) SendKey(code, false);
      break;
    case kJoystickArrows:
      for (uint32_t code : {kKeyUp, kKeyDown, kKeyLeft, kKeyRight}) SendKey(code, false);
      break;
    default:
      break;
  }
}

// Takes the new deflection as x and y, while the control still holds the previous one.
void TouchControls::OnMove(TouchControl& c, float x, float y) {
  if (!input_ || !gamepads_) return;
  const float px = c.deflection.x;
  const float py = c.deflection.y;
  switch (c.joystick_type) {
    case kJoystickLeft:
      gamepads_[0].left_stick_x = x;
      gamepads_[0].left_stick_y = -y;  // screen down is stick down
      GamepadChanged(true);
      return;
    case kJoystickRight:
      gamepads_[0].right_stick_x = x;
      gamepads_[0].right_stick_y = -y;
      GamepadChanged(true);
      return;
    case kJoystickWSAD:
    case kJoystickArrows: {
      if (data_channel_.expired()) return;
      const StickKeys& k = c.joystick_type == kJoystickWSAD ? kWSADKeys : kArrowKeys;
      // Sends a key only when an axis crosses half way, so holding the stick repeats nothing.
      // Going from x = 0 to -0.8 presses left, moving on to -0.96 is silent, and returning to 0
      // releases it. Exactly 0.5 counts as not pressed. The axes are independent, so a move from
      // the centre to (0.9, 0.9) presses right and then down.
      if (x < -0.5f && px >= -0.5f) SendKey(k.left, true);
      if (x >= -0.5f && px < -0.5f) SendKey(k.left, false);
      if (x > 0.5f && px <= 0.5f) SendKey(k.right, true);
      if (x <= 0.5f && px > 0.5f) SendKey(k.right, false);
      if (y < -0.5f && py >= -0.5f) SendKey(k.up, true);
      if (y >= -0.5f && py < -0.5f) SendKey(k.up, false);
      if (y > 0.5f && py <= 0.5f) SendKey(k.down, true);
      if (y <= 0.5f && py > 0.5f) SendKey(k.down, false);
      return;
    }
    default:
      return;
  }
}

}  // namespace remoting
