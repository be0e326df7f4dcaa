// An overlay without drawing: it logs every connecting-screen change, so
// the viewer's log shows what the user would see.
#pragma once

#include <mutex>
#include <string>

#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

namespace remoting {

class ImGuiRendererLog : public ImGuiRendererBase {
 public:
  struct ConnectingState {
    std::string status = "Connecting...";
    std::string button = "Abort";
    bool in_progress = true;
    bool visible = true;
  };

  void SetGuiObserver(GuiObserver* observer) override;
  void SetAppId(const std::string& app_id) override {}
  // Logs "Connecting screen: <status>" with its button and flags.
  void SetConnectingState(const std::string& status, const std::string& button, bool in_progress,
                          bool visible) override;
  void SetDataChannel(std::weak_ptr<DataChannelProxy> data_channel) override {}
  bool HandleWindowMessage(const WindowMessage& message) override { return false; }
  // Log what the drawn overlay would show.
  void PostCursorCaptureNotification() override;
  void PostMenuNotification(bool gamepad) override;
  void ShowMainMenu() override;

  // Any thread: the last state set.
  ConnectingState connecting_state() const;

 private:
  mutable std::mutex lock_;
  ConnectingState state_;
  GuiObserver* observer_ = nullptr;
};

}  // namespace remoting
