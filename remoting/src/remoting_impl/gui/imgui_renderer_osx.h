// The overlay on the session view: the library's GPU backend on the view's
// drawing layer and its platform backend on the view's window.
#pragma once

#include <filesystem>
#include <memory>

#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"

namespace remoting {

// On Linux: Dear ImGui over SDL2 and OpenGL via platform/window_x11 and platform/gl_renderer.
class ImGuiRendererOSX : public ImGuiRendererBase {
 public:
  // Main thread.
  explicit ImGuiRendererOSX(std::filesystem::path storage_folder, bool touch_device_mode = false);
  ~ImGuiRendererOSX() override;

  // Main thread: hands the view's event to the library's platform backend.
  bool HandleWindowMessage(const WindowMessage& message) override;

 protected:
  void ImplInit(void* view, void* device) override;
  void ImplNewFrame(const RenderPassContext* context) override;
  void ImplRenderDrawData(const RenderPassContext* context) override;
  void ImplShutdown() override;
  void ImplShowSoftKeyboard() override {}
  bool ImplReady() override;
  // In full screen the window takes the whole keyboard while the keys are
  // the remote desktop's (as a remote desktop's viewer does): the local
  // window manager's shortcuts reach the host too.
  void ImplKeysForRemote(bool remote) override;

 private:
  struct Impl;
  // Sets the backends up once the view has its layer.
  bool SetUpBackends();
  std::unique_ptr<Impl> impl_;
};

}  // namespace remoting
