#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "imgui.h"
#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/imgui_fonts.h"
#include "remoting/src/remoting_impl/gui/imgui_notify.h"
#include "remoting/src/remoting_impl/part_interfaces.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;

constexpr float kGhostOutlineAlpha = 192.f / 255.f;
// The bits of overlay presses that are mouse buttons (contacts are above).
constexpr uint32_t kButtonBits = 0xFE;
// PC set-1 scan codes of the keys that answer the end screen.
constexpr uint32_t kEscapeScanCode = 0x01;
constexpr uint32_t kEnterScanCode = 0x1C;
constexpr uint32_t kKeypadEnterScanCode = 0xE01C;
// The connecting screen's button: no smaller than this, centred.
constexpr float kConnectingButtonMinWidthDp = 120.f;
constexpr float kConnectingButtonHeightDp = 36.f;

const char* FontFile(const char* path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) return path;
  spdlog::error("Overlay font missing: {}", path);
  if (std::filesystem::exists(kFallbackFontPath, ec)) return kFallbackFontPath;
  return nullptr;
}

std::vector<uint16_t> BuildRanges(const std::vector<uint32_t>& code_points, bool remap) {
  ImFontGlyphRangesBuilder builder;
  for (uint32_t c : code_points) builder.AddChar(static_cast<ImWchar>(remap ? IconGlyph(c) : c));
  ImVector<ImWchar> ranges;
  builder.BuildRanges(&ranges);
  return std::vector<uint16_t>(ranges.begin(), ranges.end());
}

const ImWchar* Ranges(const std::vector<uint16_t>& ranges) {
  return reinterpret_cast<const ImWchar*>(ranges.data());
}

}  // namespace

ImGuiRendererBase::ImGuiRendererBase(std::filesystem::path storage_folder, bool touch_device_mode)
    : storage_folder_(std::move(storage_folder)), touch_device_mode_(touch_device_mode) {}

ImGuiRendererBase::~ImGuiRendererBase() {
  // The platform specialisation shuts its backends down in its own
  // destructor; what is left here is the library context.
  if (context_) ImGui::DestroyContext(context_);
  context_ = nullptr;
}

// Initialisation.

void ImGuiRendererBase::Init(void* view, void* device,
                             UserConfigObserverInterface* config_observer,
                             CursorCaptureBase* cursor_capture) {
  cursor_capture_ = cursor_capture;
  config_observer_ = config_observer;
  if (initialized_) return;

  IMGUI_CHECKVERSION();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  floating_placed_ = false;  // a new context: the button starts in its corner again
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad |
                    ImGuiConfigFlags_NavEnableSetMousePos | ImGuiConfigFlags_NoMouseCursorChange;

  ImplInit(view, device);

  DpiHelper::SetScale(scale_);
  text_size_ = DpiHelper::DpToPx(15.f);
  title_size_ = DpiHelper::DpToPx(48.f);
  icon_size_ = text_size_ * 3.f;
  LoadFonts();
  keyboard_width_ = DpiHelper::DpToPx(600.f);
  keyboard_height_ = DpiHelper::DpToPx(240.f);
  ApplyStyle();
  initialized_ = true;
}

void ImGuiRendererBase::LoadFonts() {
  ImGuiIO& io = ImGui::GetIO();
  // The text faces: the default set, and the arrows that key labels use.
  {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
    for (ImWchar c = 0x2190; c <= 0x2193; ++c) builder.AddChar(c);
    ImVector<ImWchar> ranges;
    builder.BuildRanges(&ranges);
    text_ranges_.assign(ranges.begin(), ranges.end());
  }
  toast_icon_ranges_ = BuildRanges(ToastIconCodePoints(), false);
  icon_ranges_ = BuildRanges(IconFontCodePoints(), true);

  auto add = [&io](const char* path, float size, const ImFontConfig* config,
                   const ImWchar* ranges) -> ImFont* {
    const char* file = FontFile(path);
    if (file) {
      if (ImFont* font = io.Fonts->AddFontFromFileTTF(file, size, config, ranges)) return font;
    }
    ImFontConfig fallback = config ? *config : ImFontConfig();
    fallback.SizePixels = size;
    fallback.MergeMode = false;
    return io.Fonts->AddFontDefault(&fallback);
  };

  // The first font is the library's default.
  text_font_ = add(kTextFontPath, text_size_, nullptr, Ranges(text_ranges_));

  ImFontConfig title;
  title.GlyphExtraSpacing.x = DpiHelper::DpToPx(-2.f);
  title_font_ = add(kTitleFontPath, title_size_, &title, Ranges(text_ranges_));

  heading_font_ = add(kTitleFontPath, DpiHelper::DpToPx(21.f), nullptr, Ranges(text_ranges_));
  // The toast icons join the heading font.
  if (const char* file = FontFile(kToastIconFontPath)) {
    ImFontConfig toast_icons;
    toast_icons.MergeMode = true;
    toast_icons.GlyphMinAdvanceX = DpiHelper::DpToPx(10.f);
    toast_icons.PixelSnapH = true;
    io.Fonts->AddFontFromFileTTF(file, text_size_ * 2.f / 3.f, &toast_icons,
                                 Ranges(toast_icon_ranges_));
  }

  ImFontConfig icons;
  icons.GlyphMinAdvanceX = icon_size_;
  icons.PixelSnapH = true;
  icon_font_ = add(kIconFontPath, icon_size_, &icons, Ranges(icon_ranges_));
}

void ImGuiRendererBase::ApplyStyle() {
  ImGuiStyle& style = ImGui::GetStyle();
  style = ImGuiStyle();
  style.WindowRounding = 8.f;
  style.PopupRounding = 8.f;
  style.FrameRounding = 4.f;
  style.ItemSpacing.y = 8.f;

  // The dark scheme without hue: each colour becomes the grey of its
  // brightness, then the named ones are set.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  for (int i = 0; i < ImGuiCol_COUNT; ++i) {
    const float grey = 0.299f * c[i].x + 0.587f * c[i].y + 0.114f * c[i].z;
    c[i] = ImVec4(grey, grey, grey, c[i].w);
  }
  auto grey = [](float v, float a = 1.f) { return ImVec4(v, v, v, a); };
  c[ImGuiCol_Text] = grey(0.95f);
  c[ImGuiCol_TextDisabled] = grey(0.60f);
  c[ImGuiCol_WindowBg] = grey(0.10f, 0.80f);
  c[ImGuiCol_PopupBg] = grey(0.f, 0.80f);
  c[ImGuiCol_ModalWindowDimBg] = grey(0.f, 0.80f);
  c[ImGuiCol_Button] = grey(0.25f);
  c[ImGuiCol_ButtonHovered] = grey(0.30f);
  c[ImGuiCol_ButtonActive] = grey(0.50f);
  c[ImGuiCol_CheckMark] = grey(0.45f);
  c[ImGuiCol_SliderGrab] = grey(0.45f);
  c[ImGuiCol_SliderGrabActive] = grey(0.55f);
  c[ImGuiCol_NavHighlight] = grey(1.f);
  style.ScaleAllSizes(scale_);
}

void ImGuiRendererBase::Shutdown() {
  if (!initialized_) return;
  ImGui::SetCurrentContext(context_);
  ImplShutdown();
  ImGui::DestroyContext(context_);
  context_ = nullptr;
  initialized_ = false;
}

// Values from the session core.

void ImGuiRendererBase::SetAppId(const std::string& app_id) { app_id_ = app_id; }

void ImGuiRendererBase::SetConnectingState(const std::string& status, const std::string& button,
                                           bool in_progress, bool visible) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    pending_connecting_ = {status, button, in_progress, visible};
    connecting_changed_ = true;
  }
  spdlog::info("Connecting screen: {} (button: {}, in progress: {}, visible: {})", status,
               button.empty() ? "none" : button, in_progress, visible);
}

void ImGuiRendererBase::SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) {
  std::lock_guard<std::mutex> guard(lock_);
  data_channel_ = std::move(data_channel);
}

void ImGuiRendererBase::SetVirtualInputOutput(InputDispatcherObserver* input,
                                              GamepadState* gamepads) {
  std::lock_guard<std::mutex> guard(lock_);
  virtual_input_ = input;
  virtual_gamepads_ = gamepads;
}

std::weak_ptr<DataChannelProxy> ImGuiRendererBase::data_channel() const {
  std::lock_guard<std::mutex> guard(lock_);
  return data_channel_;
}

InputDispatcherObserver* ImGuiRendererBase::virtual_input() const {
  std::lock_guard<std::mutex> guard(lock_);
  return virtual_input_;
}

GamepadState* ImGuiRendererBase::virtual_gamepads() const {
  std::lock_guard<std::mutex> guard(lock_);
  return virtual_gamepads_;
}

void ImGuiRendererBase::TakeConnectingState() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!connecting_changed_) return;
  connecting_ = pending_connecting_;
  connecting_changed_ = false;
}

// Menu visibility and toasts from the input parts.

void ImGuiRendererBase::ShowMainMenu() {
  menu_restart_dim_ = true;
  menu_visible_ = true;
}

void ImGuiRendererBase::HideMainMenu() { menu_visible_ = false; }

void ImGuiRendererBase::PostCursorCaptureNotification() {
  ImGuiToast toast(ImGuiToastType::kInfo, kNotifyDefaultDismissMs);
  toast.setTitle("%s", "Cursor captured");
  toast.setContent("%s", "Hold Esc to release");
  InsertNotification(toast);
}

void ImGuiRendererBase::PostMenuNotification(bool gamepad) {
  ImGuiToast toast(ImGuiToastType::kInfo, kNotifyDefaultDismissMs);
  toast.setTitle("%s", "Velmora Menu");
  toast.setContent("%s", gamepad ? "Hold the START button to open the menu"
                                 : "Hold the ESC key to open the menu");
  InsertNotification(toast);
}

void ImGuiRendererBase::PostGamepadNotification(const std::string& device_name, bool connected) {
  ImGuiToast toast(ImGuiToastType::kInfo, kNotifyDefaultDismissMs);
  toast.setTitle("%s", connected ? "Gamepad connected" : "Gamepad disconnected");
  // The name is the device's own text: an argument, never the format.
  toast.setContent("%s", device_name.c_str());
  InsertNotification(toast);
}

void ImGuiRendererBase::SetVirtualCursorPos(float x, float y, bool visible) {
  cursor_x_ = x;
  cursor_y_ = y;
  cursor_visible_ = visible;
}

// One frame.

void ImGuiRendererBase::DrawGui(const RenderPassContext* context) {
  if (!initialized_ || !ImplReady()) return;
  ImGui::SetCurrentContext(context_);
  TakeConnectingState();
  ImplNewFrame(context);
  ImGui::NewFrame();

  if (connecting_.visible) {
    DrawConnecting();
    menu_drawn_last_frame_ = false;
  }
  DrawNotifications();
  if (!connecting_.visible) {
    if (touch_editor_open_) DrawTouchEditorBackground();
    DrawTouchControls(icon_font_);
    const bool menu_drawn = menu_visible_;
    if (menu_drawn) DrawMainWindow();
    menu_drawn_last_frame_ = menu_drawn;
    if (!touch_editor_open_) DrawFloatingButton();
    DrawBitrateSettings();
    if (touch_editor_open_) DrawTouchEditor();
    DrawTouchSensitivitySettings();
    if (gamepad_editor_open_) {
      bool open = true;
      if (ImGui::Begin("Gamepad mapping editor", &open)) DrawGamepadEditor();
      ImGui::End();
      if (!open) gamepad_editor_open_ = false;
    }
    if (cursor_visible_ && !(cursor_capture_ && cursor_capture_->IsCursorCaptureRequired())) {
      DrawVirtualCursor();
    }
    if (IsKeyboardVisible()) DrawKeyboard(ImVec2(keyboard_width_, keyboard_height_));
  }

  // Once nothing that takes keys is up any more (the menu closed, its
  // popup went), the library lets go of the keyboard focus, so keys reach
  // the host again; a widget held at that moment keeps it until released.
  const bool was_shown = key_taker_shown_;
  key_taker_shown_ = menu_visible_ || IsKeyboardVisible() || touch_editor_open_ ||
                     gamepad_editor_open_ ||
                     ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId |
                                                     ImGuiPopupFlags_AnyPopupLevel);
  if (was_shown && !key_taker_shown_) release_focus_ = true;
  if (key_taker_shown_) release_focus_ = false;
  if (release_focus_ && ImGui::GetCurrentContext()->ActiveId == 0) {
    ImGui::SetWindowFocus(nullptr);
    release_focus_ = false;
  }

  ImGui::Render();
  ImplRenderDrawData(context);
  ImplKeysForRemote(!key_taker_shown_ && !connecting_.visible);
}

void ImGuiRendererBase::DrawConnecting() {
  ImGuiIO& io = ImGui::GetIO();
  if (connecting_.in_progress) {
    pulse_opacity_ += pulse_speed_ * io.DeltaTime;
    if (pulse_opacity_ > 1.0f) {
      pulse_opacity_ = 1.0f;
      pulse_speed_ = -pulse_speed_;
    } else if (pulse_opacity_ < 0.5f) {
      pulse_opacity_ = 0.5f;
      pulse_speed_ = -pulse_speed_;
    }
  }
  ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), io.DisplaySize,
                                                IM_COL32(0, 0, 0, 192));

  ImGui::SetNextWindowPos(ImVec2((io.DisplaySize.x - connecting_window_w_) / 2.f,
                                 (io.DisplaySize.y - connecting_window_h_) / 2.f));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                 ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                 ImGuiWindowFlags_NoCollapse |
                                 ImGuiWindowFlags_AlwaysAutoResize |
                                 ImGuiWindowFlags_NoBackground;
  if (ImGui::Begin("##Connecting", nullptr, flags)) {
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
    const ImVec2 size = ImGui::GetWindowSize();
    connecting_window_w_ = size.x;
    connecting_window_h_ = size.y;
    ImGui::PushFont(title_font_);
    const ImVec4 color = connecting_.in_progress ? ImVec4(1.f, 1.f, 1.f, pulse_opacity_)
                                                 : ImGui::GetStyle().Colors[ImGuiCol_Text];
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(connecting_.status.c_str());
    ImGui::PopStyleColor();
    const float status_width = ImGui::GetItemRectSize().x;
    ImGui::PopFont();
    if (!connecting_.button.empty()) {
      // Centred under the status text, large enough to hit at a glance.
      const float padding = DpiHelper::DpToPx(5.f);
      const float width =
          std::max(ImGui::CalcTextSize(connecting_.button.c_str()).x + 2 * padding,
                   DpiHelper::DpToPx(kConnectingButtonMinWidthDp));
      const float content = std::max(status_width, width);
      ImGui::SetCursorPosX(ImGui::GetStyle().WindowPadding.x + (content - width) / 2.f);
      if (GhostButton(connecting_.button.c_str(),
                      ImVec2(width, DpiHelper::DpToPx(kConnectingButtonHeightDp)), 5.f, 0.5f,
                      ImVec4(1.f, 1.f, 1.f, kGhostOutlineAlpha)) &&
          gui_observer_) {
        gui_observer_->OnGuiDisconnect();
      }
    }
    ImGui::PopStyleColor();
  }
  ImGui::End();
}

void ImGuiRendererBase::DrawNotifications() {
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
  RenderNotifications(heading_font_);
  ImGui::PopStyleVar();
}

void ImGuiRendererBase::DrawVirtualCursor() {
  const float o = DpiHelper::DpToPx(1.f);
  const float a = DpiHelper::DpToPx(10.f);
  const float l = DpiHelper::DpToPx(15.f);
  const ImVec2 p(cursor_x_, cursor_y_);
  ImDrawList* draw = ImGui::GetBackgroundDrawList();
  draw->AddTriangleFilled(ImVec2(p.x - o, p.y - o), ImVec2(p.x - o, p.y + l + o),
                          ImVec2(p.x + a + o, p.y + a + o), IM_COL32(0, 0, 0, 192));
  draw->AddTriangleFilled(p, ImVec2(p.x, p.y + l), ImVec2(p.x + a, p.y + a),
                          IM_COL32(255, 255, 255, 192));
}

bool ImGuiRendererBase::GhostButton(const char* label, const ImVec2& size, float rounding_dp,
                                    float thickness, const ImVec4& color) {
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.f, 1.f, 1.f, 0.10f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.f, 1.f, 1.f, 0.75f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                      ImVec2(DpiHelper::DpToPx(5.f), DpiHelper::DpToPx(5.f)));
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::GetWindowDrawList()->AddRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(),
                                      ImGui::ColorConvertFloat4ToU32(color),
                                      DpiHelper::DpToPx(rounding_dp), 0, thickness);
  return clicked;
}

// Input routing.

ImGuiWindow* ImGuiRendererBase::GetWindowOnPos(float x, float y) const {
  if (!initialized_ || !context_) return nullptr;
  // The library of this build has no hovered-window lookup for an
  // arbitrary point: walk its windows from the front of the display order.
  ImGuiContext& g = *context_;
  const ImVec2 point(x, y);
  for (int i = g.Windows.Size - 1; i >= 0; --i) {
    ImGuiWindow* window = g.Windows[i];
    if (!window->Active || window->Hidden) continue;
    if (window->Flags & ImGuiWindowFlags_NoMouseInputs) continue;
    if (window->OuterRectClipped.Contains(point)) return window;
  }
  return nullptr;
}

bool ImGuiRendererBase::OnInputEvent(const Observer::InputEventType& type,
                                     const Observer::InputEvent& event) {
  if (!initialized_) return false;
  if (type == Observer::kInputEventKey && EndScreenKey(event.key)) return true;
  if (KeyboardOnInputEvent(type, event)) return true;
  if (TouchControlsOnInputEvent(type, event)) return true;
  switch (type) {
    case Observer::kInputEventKey:
      return RouteKey(event.key);
    case Observer::kInputEventPen:
      return false;
    case Observer::kInputEventMotion: {
      const auto& motion = event.motion;
      const bool contact = motion.kind == Observer::kMotionContactDown ||
                           motion.kind == Observer::kMotionContactUp;
      const uint32_t bit =
          contact ? 1u << (8 + std::clamp(motion.pointer_index, 0, 23)) : 1u << (motion.button & 7);
      switch (motion.kind) {
        case Observer::kMotionMove:
          if (std::isfinite(motion.x) && std::isfinite(motion.y)) {
            pointer_x_ = motion.x;
            pointer_y_ = motion.y;
            pointer_known_ = true;
          }
          // A drag that began on the overlay (a slider's) is the overlay's
          // wherever the pointer goes until the button is released.
          if (overlay_presses_ & kButtonBits) return true;
          return GetWindowOnPos(motion.x, motion.y) != nullptr;
        case Observer::kMotionContactDown:
        case Observer::kMotionButtonDown: {
          // Button events carry no position: the pointer is where the last
          // move left it (or, before any move, where the library saw it).
          float x = motion.x, y = motion.y;
          if (motion.kind == Observer::kMotionButtonDown && !PointerPosition(&x, &y)) return false;
          const bool over = GetWindowOnPos(x, y) != nullptr;
          if (over) overlay_presses_ |= bit;
          return over;
        }
        case Observer::kMotionContactUp:
        case Observer::kMotionButtonUp:
          // The release of a press the overlay kept is the overlay's too:
          // the host never gets a release without its press.
          if (overlay_presses_ & bit) {
            overlay_presses_ &= ~bit;
            return true;
          }
          return false;
        case Observer::kMotionWheel: {
          // Over the overlay (the menu scrolls) the wheel is not the host's.
          float x = 0.f, y = 0.f;
          return PointerPosition(&x, &y) && GetWindowOnPos(x, y) != nullptr;
        }
        default:
          return false;
      }
    }
    default:
      return false;
  }
}

bool ImGuiRendererBase::PointerPosition(float* x, float* y) const {
  if (pointer_known_) {
    *x = pointer_x_;
    *y = pointer_y_;
    return true;
  }
  ImGui::SetCurrentContext(context_);
  if (!ImGui::IsMousePosValid()) return false;
  *x = ImGui::GetIO().MousePos.x;
  *y = ImGui::GetIO().MousePos.y;
  return true;
}

bool ImGuiRendererBase::EndScreenKey(const Observer::InputEventKey& key) {
  const uint32_t code = key.scan_code;
  if (key.key_up) {
    // The release of the press that answered the screen; any other
    // release goes where its press went.
    if (code == 0 || code != end_screen_key_) return false;
    end_screen_key_ = 0;
    return true;
  }
  const bool ends = connecting_.visible && !connecting_.in_progress && !connecting_.button.empty();
  if (!ends || (code != kEscapeScanCode && code != kEnterScanCode && code != kKeypadEnterScanCode)) {
    return false;
  }
  // A held key repeats its press: the button is pressed once.
  if (end_screen_key_ == code) return true;
  end_screen_key_ = code;
  if (gui_observer_) gui_observer_->OnGuiDisconnect();
  return true;
}

bool ImGuiRendererBase::RouteKey(const Observer::InputEventKey& key) {
  const uint64_t id = (static_cast<uint64_t>(key.virtual_code) << 32) | key.scan_code;
  if (key.key_up) {
    // A release follows its press: the host gets the release of every key
    // it got pressed (so nothing stays held there while the menu has the
    // keyboard), the overlay keeps the release of a press it kept.
    if (host_keys_.erase(id)) return false;
    if (overlay_keys_.erase(id)) return true;
  }
  // Only while something of the overlay that takes keys is up: a focus the
  // library still holds for a closed menu keeps no key from the host. The
  // menu takes keys from the moment it is shown: the library reports that it
  // wants the keyboard only from the frame after the one that showed it.
  ImGui::SetCurrentContext(context_);
  const bool kept = menu_visible_ || (key_taker_shown_ && ImGui::GetIO().WantCaptureKeyboard);
  if (!key.key_up) {
    // An automatic repeat of a key the host holds stays the host's key.
    if (kept && !host_keys_.count(id)) {
      overlay_keys_.insert(id);
    } else if (!kept) {
      overlay_keys_.erase(id);
      host_keys_.insert(id);
    }
  }
  return kept;
}

}  // namespace remoting
