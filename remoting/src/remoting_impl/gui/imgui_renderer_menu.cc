// The overlay's menu with its tiles, the floating menu button, the settings
// popups, and the settings file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "imgui.h"
#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/atomic_file.h"
#include "remoting/src/remoting_impl/gui/imgui_fonts.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

namespace remoting {
namespace {

constexpr float kMenuDimMax = 0.8f;
constexpr float kMenuDimStep = 0.075f;
const ImVec4 kTransparent(0, 0, 0, 0);
const ImVec4 kGhostOutline(1.f, 1.f, 1.f, 192.f / 255.f);

// A settings popup centred in the window, headed by `title`. Call
// ImGui::EndPopup when it answers true.
bool BeginSettingsPopup(const char* id, const char* title, ImFont* heading_font) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + viewport->Size.x / 2.f,
                                 viewport->Pos.y + viewport->Size.y / 2.f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding,
                      ImVec2(DpiHelper::DpToPx(10.f), DpiHelper::DpToPx(10.f)));
  const bool open = ImGui::BeginPopup(id);
  ImGui::PopStyleVar();
  if (!open) return false;
  ImGui::PushFont(heading_font);
  ImGui::TextUnformatted(title);
  ImGui::PopFont();
  return true;
}

// The menu's tiles in a window too small for the row: scaled down (at
// most to kMenuMinScale) and, where needed, broken into more rows; below
// that scale, the window scrolls.
constexpr float kMenuMinScale = 0.6f;
// Down to this scale the tiles keep their row (or rows) as made.
constexpr float kMenuKeepRowScale = 0.75f;

struct MenuLayout {
  int columns;
  float scale;
};

// The layout that shows the tiles within `available` (the window's room
// for the menu's content): `natural` columns as long as they need no more
// scaling than kMenuKeepRowScale, else the column count that needs the
// least (the larger count on a tie).
MenuLayout ChooseMenuLayout(int tiles, int natural, ImVec2 available, float tile, ImVec2 spacing,
                            float title_height, float title_width, float scrollbar) {
  MenuLayout best{natural, 0.f};
  for (int columns = natural; columns >= 1; --columns) {
    const int rows = (tiles + columns - 1) / columns;
    const float width = std::max(columns * tile, title_width);
    const float fixed_w = (columns - 1) * spacing.x;
    const float height = title_height + rows * tile;
    const float fixed_h = rows * spacing.y;
    const float scale = std::min({1.f, (available.x - fixed_w) / width, (available.y - fixed_h) / height});
    if (columns == natural && scale >= kMenuKeepRowScale) return {columns, scale};
    if (scale > best.scale + 1e-4f) best = {columns, scale};
  }
  if (best.scale >= kMenuMinScale) return best;
  // Scrolled: as many columns as fit across, beside the scroll bar, at the
  // smallest scale.
  best.scale = kMenuMinScale;
  best.columns = 1;
  for (int columns = natural; columns > 1; --columns) {
    if (columns * tile * kMenuMinScale + (columns - 1) * spacing.x <= available.x - scrollbar) {
      best.columns = columns;
      break;
    }
  }
  return best;
}

// `pos` of the floating button moved inside `display` with `margin` on
// every side: a left or top edge beyond the margin first, then a right or
// bottom one, which wins when the button does not fit.
ImVec2 ClampFloatingButton(ImVec2 pos, ImVec2 display, float size, float margin) {
  if (pos.x < margin) pos.x = margin;
  if (pos.y < margin) pos.y = margin;
  if (pos.x + size > display.x - margin) pos.x = display.x - margin - size;
  if (pos.y + size > display.y - margin) pos.y = display.y - margin - size;
  return pos;
}

}  // namespace

// Settings.

std::filesystem::path ImGuiRendererBase::settings_path() const {
  return storage_folder_ / kSettingsFileName;
}

void ImGuiRendererBase::NotifyUserConfig() {
  if (config_observer_) config_observer_->OnUserConfigChanged(user_config_);
}

void ImGuiRendererBase::LoadSettings() {
  const std::filesystem::path path = settings_path();
  std::ifstream in(path, std::ios::binary);
  if (!in) return;  // no file yet: the defaults
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  remoting_proto::StoredSettings stored;
  // An empty file is no settings either: it would read as every flag off.
  if (in.bad() || data.empty() || !stored.ParseFromString(data)) {
    spdlog::warn("Client settings in {} are damaged; using the defaults", path.string());
    return;
  }
  user_config_.h265_444_enabled = stored.h265_444_enabled();
  user_config_.letter_box_enabled = stored.letter_box_enabled();
  user_config_.mouse_mode_absolute = stored.mouse_mode_absolute();
  user_config_.sensitivity =
      stored.has_sensitivity() && std::isfinite(stored.sensitivity()) ? stored.sensitivity() : 1.0f;
  spdlog::info("Loaded client settings from: {}", path.string());
  NotifyUserConfig();
}

void ImGuiRendererBase::SaveSettings() {
  const std::filesystem::path path = settings_path();
  spdlog::info("Saving client settings to: {}", path.string());
  settings_buffer_.set_h265_444_enabled(user_config_.h265_444_enabled);
  settings_buffer_.set_letter_box_enabled(user_config_.letter_box_enabled);
  settings_buffer_.set_mouse_mode_absolute(user_config_.mouse_mode_absolute);
  settings_buffer_.set_sensitivity(user_config_.sensitivity);
  std::string data;
  if (!settings_buffer_.SerializeToString(&data)) return;
  std::string error;
  if (!WriteFileAtomically(path, data, &error)) {
    spdlog::warn("Client settings not saved to {}: {}", path.string(), error);
  }
}

// The menu.

bool ImGuiRendererBase::MenuButton(uint32_t icon, const char* label) {
  const float side = DpiHelper::DpToPx(100.f) * menu_scale_;
  const ImVec2 size(side, side);
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(label, size);
  const bool hovered = ImGui::IsItemHovered();
  const bool held = ImGui::IsItemActive();
  const bool focused = ImGui::IsItemFocused() && !context()->NavDisableHighlight;

  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImU32 outline = ImGui::GetColorU32(held || focused ? ImGuiCol_NavHighlight
                                           : hovered       ? ImGuiCol_ButtonHovered
                                                           : ImGuiCol_Button);
  draw->AddRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), outline,
                DpiHelper::DpToPx(4.f) * menu_scale_, 0, focused ? 2.f : 1.f);

  // The label's font follows the menu's scale (the window's font scale);
  // the icon is drawn at the scaled size too.
  const std::string glyph = IconText(icon);
  const float icon_font_size = icon_font_->FontSize * menu_scale_;
  const ImVec2 icon_size = icon_font_->CalcTextSizeA(icon_font_size, FLT_MAX, 0.f, glyph.c_str());
  const ImVec2 label_size = ImGui::CalcTextSize(label);
  const float top = pos.y + (size.y - icon_size.y - label_size.y) / 2.f;
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  draw->AddText(icon_font_, icon_font_size, ImVec2(pos.x + (size.x - icon_size.x) / 2.f, top), text,
                glyph.c_str());
  draw->AddText(ImVec2(pos.x + (size.x - label_size.x) / 2.f, top + icon_size.y), text, label);
  return clicked;
}

void ImGuiRendererBase::DrawMainWindow() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 display = viewport->Size;
  const bool first_frame = !menu_drawn_last_frame_;
  if (menu_restart_dim_.exchange(false)) menu_dim_opacity_ = 0.f;
  menu_dim_opacity_ =
      menu_dim_opacity_ < kMenuDimMax ? menu_dim_opacity_ + kMenuDimStep : kMenuDimMax;

  // The dim layer; a click on it closes the menu.
  bool visible = menu_visible_;
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, menu_dim_opacity_));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (ImGui::Begin("MainMenu_Background", &visible,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                       ImGuiWindowFlags_NoCollapse)) {
    ImGui::SetCursorPos(ImVec2(0, 0));
    if (ImGui::InvisibleButton("MainMenu_BackgroundButton", display)) visible = false;
  }
  ImGui::End();
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor();

  // The menu window, centred, fitted to its content and kept inside the
  // window: in a window too small for the row of tiles they shrink and
  // wrap, and below the smallest scale the menu scrolls, so that every
  // control stays on screen or within reach.
  const ImGuiStyle& menu_style = ImGui::GetStyle();
  const int tiles = touch_device_mode_ ? 6 : 4;
  const int natural_columns = touch_device_mode_ ? 3 : 4;
  // The library keeps a window its safe-area padding away from the edges.
  const ImVec2 edge(menu_style.WindowPadding.x + menu_style.DisplaySafeAreaPadding.x,
                    menu_style.WindowPadding.y + menu_style.DisplaySafeAreaPadding.y);
  const ImVec2 room(std::max(1.f, display.x - 2.f * edge.x), std::max(1.f, display.y - 2.f * edge.y));
  const float close_side = icon_font_->CalcTextSizeA(icon_font_->FontSize, FLT_MAX, 0.f,
                                                     IconText(icons::kClose).c_str()).x / 2.f;
  const float title_width =
      title_font_->CalcTextSizeA(title_font_->FontSize, FLT_MAX, 0.f, "Velmora").x + 2.f * close_side;
  const MenuLayout layout = ChooseMenuLayout(tiles, natural_columns, room, DpiHelper::DpToPx(100.f),
                                             menu_style.ItemSpacing, title_font_->FontSize, title_width,
                                             menu_style.ScrollbarSize);
  menu_scale_ = layout.scale;
  int tile_index = 0;
  // Before each tile: on the same line, except where a row begins.
  auto place_tile = [&] {
    if (tile_index++ % layout.columns != 0) ImGui::SameLine();
  };
  bool open_bitrate = false;
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x + display.x / 2.f, viewport->Pos.y + display.y / 2.f),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), display);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.8f));
  ImGui::PushStyleColor(ImGuiCol_Border, kTransparent);
  if (ImGui::Begin("MainMenu", &visible,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_HorizontalScrollbar)) {
    ImGui::SetWindowFontScale(menu_scale_);
    // Escape or the gamepad's B closes the menu, except in the frame that
    // showed it (the long press that opened it may still be down).
    if (!first_frame &&
        (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false) ||
         ImGui::IsNavInputTest(ImGuiNavInput_Cancel, ImGuiInputReadMode_Pressed))) {
      visible = false;
    }
    ImGui::PushFont(title_font_);
    ImGui::TextUnformatted("Velmora");
    ImGui::PopFont();

    // The close button in the top-right corner: the glyph overflows its
    // square evenly.
    {
      const ImGuiStyle& style = ImGui::GetStyle();
      const ImVec2 saved = ImGui::GetCursorPos();
      // The button follows the window's width; it must not widen what the
      // window fits itself to.
      ImGuiWindow* window = ImGui::GetCurrentWindow();
      const ImVec2 saved_extent = window->DC.CursorMaxPos;
      const std::string glyph = IconText(icons::kClose);
      ImGui::PushFont(icon_font_);
      const float icon_width = ImGui::CalcTextSize(glyph.c_str()).x;
      const float side = icon_width / 2.f;
      // From the right edge of the content region, so that a scroll bar
      // never covers it.
      ImGui::SetCursorPos(ImVec2(ImGui::GetWindowContentRegionMax().x + style.WindowPadding.x - side -
                                     style.FramePadding.x,
                                 style.FramePadding.y));
      ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                          ImVec2(-icon_width / 4.f, -icon_width / 4.f));
      ImGui::PushStyleColor(ImGuiCol_Button, kTransparent);
      ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1.f, 1.f, 1.f, 0.10f));
      ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1.f, 1.f, 1.f, 0.20f));
      if (ImGui::Button(glyph.c_str(), ImVec2(side, side))) visible = false;
      ImGui::PopStyleColor(3);
      ImGui::PopStyleVar();
      ImGui::PopFont();
      ImGui::SetCursorPos(saved);
      window->DC.CursorMaxPos = saved_extent;
    }

    // The tiles: each label names what its click does.
    place_tile();
    if (MenuButton(icons::kVideoSettings, "Video settings")) {
      open_bitrate = true;
      visible = false;
    }
    if (touch_device_mode_) {
      place_tile();
      if (MenuButton(icons::kTouchControls, "Touch controls")) {
        OpenTouchEditor();
        visible = false;
      }
      place_tile();
      const bool absolute = user_config_.mouse_mode_absolute;
      if (MenuButton(absolute ? icons::kRelativeMouse : icons::kAbsoluteMouse,
                     absolute ? "Relative mouse" : "Absolute mouse")) {
        user_config_.mouse_mode_absolute = !absolute;
        SaveSettings();
        NotifyUserConfig();
      }
    }
    // Touch-device mode starts a second row here.
    place_tile();
    const bool letter_box = user_config_.letter_box_enabled;
    if (MenuButton(letter_box ? icons::kStretch : icons::kKeepAspect,
                   letter_box ? "Stretch video" : "Keep aspect")) {
      user_config_.letter_box_enabled = !letter_box;
      SaveSettings();
      NotifyUserConfig();
    }
    if (!touch_device_mode_) {
      place_tile();
      if (MenuButton(fullscreen_ ? icons::kFullscreenExit : icons::kFullscreen,
                     fullscreen_ ? "Windowed" : "Fullscreen") &&
          gui_observer_) {
        fullscreen_ = gui_observer_->OnGuiToggleFullscreen();
      }
    } else {
      place_tile();
      if (MenuButton(icons::kKeyboard, "Show keyboard")) {
        ToggleKeyboard();
        visible = false;
      }
    }
    place_tile();
    if (MenuButton(icons::kDisconnect, "Disconnect") && gui_observer_) {
      gui_observer_->OnGuiDisconnect();
    }
  }
  ImGui::End();
  ImGui::PopStyleColor(2);

  if (open_bitrate) ImGui::OpenPopup("BitrateSettings");
  if (!visible) menu_visible_ = false;
}

void ImGuiRendererBase::DrawFloatingButton() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImVec2 display = viewport->Size;
  const float size = DpiHelper::DpToPx(50.f);
  const float margin = DpiHelper::DpToPx(10.f);
  // The button's place is ours, not the library's: the library pulls a
  // window back into a display that shrank before this code runs, and
  // following the corner from that pulled place put the button mid-window.
  // From the place kept here, the button keeps its distance from the edges
  // it is nearer (the top-right corner where it starts, or wherever the
  // user dragged it), at every size and after every change of mode.
  if (!floating_placed_) {
    ImGui::SetNextWindowPos(ImVec2(display.x - size - margin, margin));
  } else if (display.x != floating_display_w_ || display.y != floating_display_h_) {
    ImVec2 pos(floating_x_, floating_y_);
    if (pos.x + size / 2.f > floating_display_w_ / 2.f) pos.x += display.x - floating_display_w_;
    if (pos.y + size / 2.f > floating_display_h_ / 2.f) pos.y += display.y - floating_display_h_;
    ImGui::SetNextWindowPos(ClampFloatingButton(pos, display, size, margin));
  }
  ImGui::SetNextWindowSize(ImVec2(size, size));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleColor(ImGuiCol_Button, kTransparent);
  if (ImGui::Begin("##MenuButton", nullptr,
                   ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                       ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                       ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing)) {
    // Where the user dragged it, inside the display with a margin; the
    // right and bottom edges win when the window does not fit.
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 kept = ClampFloatingButton(pos, display, size, margin);
    if (kept.x != pos.x || kept.y != pos.y) ImGui::SetWindowPos(kept);
    floating_x_ = kept.x;
    floating_y_ = kept.y;
    floating_display_w_ = display.x;
    floating_display_h_ = display.y;
    floating_placed_ = true;

    ImGui::SetCursorPos(ImVec2(DpiHelper::DpToPx(2.5f), DpiHelper::DpToPx(2.5f)));
    ImGui::PushFont(icon_font_);
    ImGui::TextUnformatted(IconText(icons::kMenu).c_str());
    ImGui::PopFont();

    // A click toggles the menu; a drag only moves the button.
    if (ImGui::IsWindowHovered()) {
      if (ImGui::IsMouseClicked(ImGuiMouseButton_Left)) floating_button_pressed_ = true;
      if (ImGui::IsMouseDragging(ImGuiMouseButton_Left)) floating_button_pressed_ = false;
      if (ImGui::IsMouseReleased(ImGuiMouseButton_Left) && floating_button_pressed_) {
        floating_button_pressed_ = false;
        if (menu_visible_) {
          menu_visible_ = false;
        } else {
          ShowMainMenu();
        }
      }
    }
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(2);
}

void ImGuiRendererBase::DrawBitrateSettings() {
  if (!BeginSettingsPopup("BitrateSettings", "Video settings", heading_font_)) return;
  // Every value while dragging goes to the observer; the cap is never
  // stored.
  if (ImGui::SliderInt("Max bitrate (Mbps)", &user_config_.max_bitrate, 3, 48, "%d")) {
    NotifyUserConfig();
  }
  ImGui::TextUnformatted("Lower bitrate = lower latency and lower quality");
  bool h265_444 = user_config_.h265_444_enabled;
  if (ImGui::Checkbox("4:4:4 color", &h265_444)) {
    user_config_.h265_444_enabled = h265_444;
    SaveSettings();
    NotifyUserConfig();
  }
  ImGui::SameLine();
  ImGui::TextDisabled("(requires session restart)");
  const float width = DpiHelper::DpToPx(50.f);
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
  if (GhostButton("OK", ImVec2(width, 0), 5.f, 0.5f, kGhostOutline)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void ImGuiRendererBase::DrawTouchSensitivitySettings() {
  if (!BeginSettingsPopup("SensitivitySettings", "Touch sensitivity", heading_font_)) return;
  // Reaches the file with the next saved change.
  if (ImGui::SliderFloat("Sensitivity", &user_config_.sensitivity, 0.25f, 4.0f, "%.1fx",
                         ImGuiSliderFlags_Logarithmic)) {
    NotifyUserConfig();
  }
  ImGui::TextUnformatted("Sensitivity applies only in relative mode (eg. camera movement)");
  const float width = DpiHelper::DpToPx(50.f);
  ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - width);
  if (GhostButton("OK", ImVec2(width, 0), 5.f, 0.5f, kGhostOutline)) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace remoting
