// Toasts: short notifications stacked in the bottom-right corner of the
// overlay, each fading in for 150 ms, shown for its dismiss time and fading
// out for 150 ms.
//
// Threads: posted and drawn on the main thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "imgui.h"

namespace remoting {

enum class ImGuiToastType : uint8_t { kNone = 0, kSuccess = 1, kWarning = 2, kError = 3, kInfo = 4 };

inline constexpr int kNotifyTextSize = 4096;  // bytes, with the terminator
inline constexpr int32_t kNotifyDefaultDismissMs = 3000;
inline constexpr int32_t kNotifyFadeMs = 150;
inline constexpr float kNotifyOpacity = 0.8f;
inline constexpr size_t kNotifyMaxShown = 6;

class ImGuiToast {
 public:
  ImGuiToast(ImGuiToastType type, int32_t dismiss_ms = kNotifyDefaultDismissMs);

  // printf-style; the text is cut to 4095 bytes; a null format leaves the
  // text empty. Callers with outside text pass it as an argument of "%s",
  // never as the format.
  void setTitle(const char* format, ...) IM_FMTARGS(2);
  void setContent(const char* format, ...) IM_FMTARGS(2);
  void setButton(const char* label, std::function<void()> action);

  ImGuiToastType type() const { return type_; }
  const char* title() const { return title_; }
  const char* content() const { return content_; }
  // The title drawn: the type's default when empty.
  const char* DefaultTitle() const;
  ImGuiWindowFlags flags() const { return flags_; }
  int32_t dismiss_ms() const { return dismiss_ms_; }
  int64_t created_ms() const { return created_ms_; }
  int64_t ElapsedMs(int64_t now_ms) const { return now_ms - created_ms_; }
  // 0 while fading in... shown... fading out, as opacity (0..0.8).
  float Opacity(int64_t now_ms) const;
  bool Expired(int64_t now_ms) const;
  ImVec4 IconColor(float opacity) const;
  const char* Icon() const;  // UTF-8, null for kNone
  const std::function<void()>& button_action() const { return button_action_; }
  const char* button_label() const { return button_label_; }

 private:
  static void Format(char* out, const char* format, va_list args);

  ImGuiWindowFlags flags_;
  ImGuiToastType type_;
  char title_[kNotifyTextSize] = {};
  char content_[kNotifyTextSize] = {};
  int32_t dismiss_ms_;
  int64_t created_ms_;
  std::function<void()> button_action_;
  char button_label_[kNotifyTextSize] = {};
};

// The process-wide list, oldest first: a copy, and its changes. Guarded by
// a lock of its own, so a post from another thread is safe too.
std::vector<ImGuiToast> Notifications();
void InsertNotification(const ImGuiToast& toast);
void RemoveNotification(size_t index);
void ClearNotifications();
// Draws and ages the list; the caller sets the window border size to 0.
void RenderNotifications(ImFont* icon_font);

// Milliseconds of the toasts' clock (steady). Tests replace it; null puts
// the real clock back.
int64_t NotifyNowMs();
void SetNotifyClockForTesting(std::function<int64_t()> clock);

}  // namespace remoting
