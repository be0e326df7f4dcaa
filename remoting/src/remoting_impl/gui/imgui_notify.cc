/*
 * Keeps a process-wide list of timed toasts and draws them stacked upward from the bottom-right
 * corner of the viewport. A toast stamps its creation time when constructed; drawing reads the
 * clock once per frame and derives opacity and expiry from the age, so no timer runs. Posting,
 * removing and drawing share one list under one mutex. The render pass also prunes the list, so
 * expired toasts stay in it until the next frame is drawn.
 */
#include "remoting/src/remoting_impl/gui/imgui_notify.h"

#include <chrono>
#include <cstdio>

#include "imgui_internal.h"
#include "remoting/src/remoting_impl/gui/imgui_fonts.h"

namespace remoting {
namespace {

// No flag here blocks the mouse, so the buttons stay clickable, while NoNav and NoFocusOnAppearing
// keep a new toast from taking focus from the menu.
constexpr ImGuiWindowFlags kToastFlags =
    ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoNav |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoFocusOnAppearing;

constexpr float kPaddingX = 20.f;
constexpr float kPaddingY = 20.f;
constexpr float kPaddingMessageY = 10.f;

// Empty unless a test sets it; NotifyNowMs falls back to the steady clock then.
std::function<int64_t()>& TestClock() {
  static std::function<int64_t()> clock;
  return clock;
}

}  // namespace

int64_t NotifyNowMs() {
  if (TestClock()) return TestClock()();
  // A steady clock: a change of the wall clock neither keeps a toast up
  // nor drops it early.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetNotifyClockForTesting(std::function<int64_t()> clock) { TestClock() = std::move(clock); }

// Ageing starts here, not at insertion or first display.
ImGuiToast::ImGuiToast(ImGuiToastType type, int32_t dismiss_ms)
    : flags_(kToastFlags), type_(type), dismiss_ms_(dismiss_ms), created_ms_(NotifyNowMs()) {}

void ImGuiToast::Format(char* out, const char* format, va_list args) {
  out[0] = '\0';
  if (!format) return;
  // vsnprintf cuts to the buffer and always terminates.
  std::vsnprintf(out, kNotifyTextSize, format, args);
}

void ImGuiToast::setTitle(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(title_, format, args);
  va_end(args);
}

void ImGuiToast::setContent(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Format(content_, format, args);
  va_end(args);
}

void ImGuiToast::setButton(const char* label, std::function<void()> action) {
  // The fixed "%s" keeps percent signs in the label as plain text, and a null label becomes an
  // empty one.
  std::snprintf(button_label_, kNotifyTextSize, "%s", label ? label : "");
  button_action_ = std::move(action);
}

// A title that was set wins. The result may point into this toast, so it must not outlive it;
// kNone without a title gives null and no title is drawn.
const char* ImGuiToast::DefaultTitle() const {
  if (title_[0]) return title_;
  switch (type_) {
    case ImGuiToastType::kSuccess:
      return "Success";
    case ImGuiToastType::kWarning:
      return "Warning";
    case ImGuiToastType::kError:
      return "Error";
    case ImGuiToastType::kInfo:
      return "Info";
    default:
      return nullptr;
  }
}

// With a dismiss time of 3000 ms, age 75 gives 75 / 150 * 0.8 = 0.4, ages 150 to 3149 give 0.8,
// age 3225 is halfway out at 0.4, and 3300 reaches 0. A negative age, from a clock set back, draws
// nothing visible.
float ImGuiToast::Opacity(int64_t now_ms) const {
  const int64_t age = ElapsedMs(now_ms);
  if (age < 0) return 0.f;
  if (age < kNotifyFadeMs) return static_cast<float>(age) / kNotifyFadeMs * kNotifyOpacity;
  if (age < kNotifyFadeMs + dismiss_ms_) return kNotifyOpacity;
  const float out = static_cast<float>(age - kNotifyFadeMs - dismiss_ms_) / kNotifyFadeMs;
  return out < 1.f ? (1.f - out) * kNotifyOpacity : 0.f;
}

bool ImGuiToast::Expired(int64_t now_ms) const {
  return ElapsedMs(now_ms) > dismiss_ms_ + 2 * kNotifyFadeMs;
}

ImVec4 ImGuiToast::IconColor(float opacity) const {
  switch (type_) {
    case ImGuiToastType::kSuccess:
      return {0.f, 1.f, 0.f, opacity};
    case ImGuiToastType::kWarning:
      return {1.f, 1.f, 0.f, opacity};
    case ImGuiToastType::kError:
      return {1.f, 0.f, 0.f, opacity};
    default:
      return {1.f, 1.f, 1.f, opacity};
  }
}

// These glyphs exist only in a font baked with ToastIconCodePoints(), so a new icon has to be
// added there as well.
const char* ImGuiToast::Icon() const {
  switch (type_) {
    case ImGuiToastType::kSuccess:
      return "\xef\x81\x98";  // U+F058
    case ImGuiToastType::kWarning:
      return "\xef\x81\xb1";  // U+F071
    case ImGuiToastType::kError:
      return "\xef\x81\xaa";  // U+F06A
    case ImGuiToastType::kInfo:
      return "\xef\x81\x9a";  // U+F05A
    default:
      return nullptr;
  }
}

// Allocated once and never freed, so the lock outlives static destructors that might still post.
std::mutex& NotifyLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

// Created before first use and kept for the process.
std::vector<ImGuiToast>& List() {
  static std::vector<ImGuiToast>* list = new std::vector<ImGuiToast>();
  return *list;
}

// Copies whole toasts, each with three 4096-byte text buffers, so a call per frame would be
// costly.
std::vector<ImGuiToast> Notifications() {
  std::lock_guard<std::mutex> guard(NotifyLock());
  return List();
}

void InsertNotification(const ImGuiToast& toast) {
  std::lock_guard<std::mutex> guard(NotifyLock());
  List().push_back(toast);
}

void RemoveNotification(size_t index) {
  std::lock_guard<std::mutex> guard(NotifyLock());
  auto& list = List();
  // An index past the end is ignored, as the list may have shrunk since the caller looked.
  if (index < list.size()) list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
}

void ClearNotifications() {
  std::lock_guard<std::mutex> guard(NotifyLock());
  List().clear();
}

void RenderNotifications(ImFont* icon_font) {
  const ImVec2 viewport = ImGui::GetMainViewport()->Size;
  const ImVec2 origin = ImGui::GetMainViewport()->Pos;
  const int64_t now = NotifyNowMs();
  std::vector<std::function<void()>> actions;  // run once the list is let go
  // Held for the whole loop, because `toast` and the text pointers taken from it point into the
  // vector, and an insert from another thread could reallocate it.
  std::unique_lock<std::mutex> guard(NotifyLock());
  auto& list = List();
  // Expects the lock to be held already; RemoveNotification would lock the same non-recursive
  // mutex again.
  auto erase = [&list](size_t index) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
  };
  float height = 0.f;
  static const std::string kDismiss = Utf8(0xF00D);

  for (size_t i = 0; i < list.size(); ++i) {
    ImGuiToast* toast = &list[i];
    if (toast->Expired(now)) {
      erase(i);
      // At index 0 this wraps around, and the loop's ++i brings it back to 0, so the toast that
      // moved into the slot is looked at next.
      --i;
      continue;
    }
    // Going on instead of stopping lets expired toasts further back be dropped too; one can run
    // out without ever being shown.
    if (i >= kNotifyMaxShown) continue;  // waits, still ageing

    const float opacity = toast->Opacity(now);
    const char* icon = toast->Icon();
    const char* title = toast->DefaultTitle();
    const char* content = toast->content();

    char name[32];
    std::snprintf(name, sizeof(name), "##TOAST%d", static_cast<int>(i));
    ImGui::SetNextWindowBgAlpha(opacity);
    // The pivot (1, 1) makes this position the window's bottom-right corner, so toasts of
    // different heights stack by adding up `height`.
    ImGui::SetNextWindowPos(ImVec2(origin.x + viewport.x - kPaddingX,
                                   origin.y + viewport.y - kPaddingY - height),
                            ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    bool dismissed = false;
    std::function<void()> run;
    if (ImGui::Begin(name, nullptr, toast->flags())) {
      ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
      ImGui::PushTextWrapPos(viewport.x / 3.f);
      bool was_title_rendered = false;
      if (icon) {
        // The font passed in must hold the toast icons; with null the current font is used.
        if (icon_font) ImGui::PushFont(icon_font);
        ImGui::TextColored(toast->IconColor(opacity), "%s", icon);
        if (icon_font) ImGui::PopFont();
        was_title_rendered = true;
      }
      if (title) {
        if (icon) ImGui::SameLine();
        ImGui::TextUnformatted(title);
        was_title_rendered = true;
      }
      // The dismiss button, 80 % of the way to the window's right edge.
      ImGui::SameLine();
      const float cursor_x = ImGui::GetCursorPosX();
      const float right = ImGui::GetWindowWidth();
      // With the cursor at 100 in a window 300 wide, the button starts at 260.
      ImGui::SetCursorPosX(cursor_x + (right - cursor_x) * 0.8f);
      if (icon_font) ImGui::PushFont(icon_font);
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::SmallButton(kDismiss.c_str())) dismissed = true;
      ImGui::PopID();
      if (icon_font) ImGui::PopFont();

      if (was_title_rendered && content[0]) {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5.f);
      }
      if (content[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.6f, 0.6f, 0.6f, 1.f));
        ImGui::TextUnformatted(content);
        ImGui::PopStyleColor();
      }
      if (toast->button_action() && ImGui::Button(toast->button_label())) {
        // A copy, since dismissing the toast in the same frame destroys the original.
        run = toast->button_action();  // after drawing: it may post toasts
      }
      ImGui::PopTextWrapPos();
    }
    height += ImGui::GetWindowHeight() + kPaddingMessageY;
    // ImGui needs End even when Begin returned false; the height is read before it, while this
    // window is still current.
    ImGui::End();
    if (run) actions.push_back(std::move(run));
    if (dismissed) {
      erase(i);
      --i;
    }
  }
  // Actions run unlocked, otherwise one that posts a toast would deadlock on the mutex.
  guard.unlock();
  for (auto& action : actions) action();
}

}  // namespace remoting
