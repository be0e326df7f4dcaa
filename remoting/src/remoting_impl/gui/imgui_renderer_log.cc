/*
 * Turns the overlay's connecting-screen changes, toasts and menu request into log lines, and keeps
 * the last connecting state under a lock for readers on other threads.
 */
#include "remoting/src/remoting_impl/gui/imgui_renderer_log.h"

#include <spdlog/spdlog.h>

namespace remoting {

void ImGuiRendererLog::SetGuiObserver(GuiObserver* observer) {
  std::lock_guard<std::mutex> guard(lock_);
  observer_ = observer;
}

void ImGuiRendererLog::SetConnectingState(const std::string& status, const std::string& button,
                                          bool in_progress, bool visible) {
  // Held across the log call too, so the order of the log lines matches the order in which threads
  // set the state.
  std::lock_guard<std::mutex> guard(lock_);
  state_ = {status, button, in_progress, visible};
  spdlog::info("Connecting screen: {} (button: {}, in progress: {}, visible: {})", status,
               button.empty() ? "none" : button, in_progress, visible);
}

// Returns a copy, which a later SetConnectingState cannot change under the caller.
ImGuiRendererLog::ConnectingState ImGuiRendererLog::connecting_state() const {
  std::lock_guard<std::mutex> guard(lock_);
  return state_;
}

void ImGuiRendererLog::PostCursorCaptureNotification() {
  spdlog::info("Overlay notification: Cursor captured / Hold Esc to release");
}

void ImGuiRendererLog::PostMenuNotification(bool gamepad) {
  spdlog::info("Overlay notification: {}", gamepad ? "Hold the START button to open the menu"
                                                   : "Hold the ESC key to open the menu");
}

// Does not call the base, so menu_visible_ and IsMainMenuVisible() are unchanged by it.
void ImGuiRendererLog::ShowMainMenu() { spdlog::info("Overlay main menu shown"); }

}  // namespace remoting
