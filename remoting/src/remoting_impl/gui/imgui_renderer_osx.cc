/*
 * Binds the base class's overlay to one view: its drawing layer carries the GPU backend and its
 * window the platform backend. Set-up runs from ImplInit when the layer already exists, otherwise
 * from ImplReady once it appears, and both go through SetUpBackends. ImplNewFrame then starts a
 * frame on both backends, and ImplRenderDrawData either captures the draw data for a readback or
 * encodes it into the frame's command buffer. ImplShutdown takes the backends down again, and the
 * `backends` flag keeps it from doing so twice.
 */
#include "remoting/src/remoting_impl/gui/imgui_renderer_osx.h"

#include <spdlog/spdlog.h>

#include "imgui.h"
#include "platform/window_x11/event.h"
#include "platform/window_x11/imgui_impl_view.h"
#include "platform/window_x11/window.h"
#include "platform/gl_renderer/imgui_impl_gl.h"
#include "platform/gl_renderer/gl_renderer.h"

namespace remoting {

// The view is borrowed: nothing here frees it, so it has to stay valid until shutdown. The layer
// is owned.
struct ImGuiRendererOSX::Impl {
  window_x11::View* view = nullptr;
  std::unique_ptr<gl_renderer::Layer> layer;
  bool backends = false;  // both backends set up
  bool failed = false;    // the view has no usable layer: nothing draws
};

ImGuiRendererOSX::ImGuiRendererOSX(std::filesystem::path storage_folder, bool touch_device_mode)
    : ImGuiRendererBase(std::move(storage_folder), touch_device_mode),
      impl_(std::make_unique<Impl>()) {}

ImGuiRendererOSX::~ImGuiRendererOSX() {
  // Called here because virtual calls still reach this class's overrides and impl_ is still alive;
  // in the base destructor neither holds.
  Shutdown();
  impl_->view = nullptr;
}

void ImGuiRendererOSX::ImplInit(void* view, void* device) {
  // The layer's own device is used; `device` is the renderer's, on the same
  // context.
  impl_->view = static_cast<window_x11::View*>(view);
  // An earlier failure does not carry over, so a new view gets its own attempt.
  impl_->failed = false;
  // A view that has not entered its window yet gets its layer later; the
  // first frame then finishes the set-up.
  if (impl_->view && impl_->view->layer()) SetUpBackends();
}

bool ImGuiRendererOSX::SetUpBackends() {
  impl_->layer = gl_renderer::Layer::FromView(impl_->view);
  if (!impl_->layer) {
    spdlog::error("Layer is not CAMetalLayer!");
    impl_->failed = true;
    return false;
  }
  spdlog::info("Layer set");
  gl_renderer::Layer* layer = impl_->layer.get();
  if (!layer->device()) {
    spdlog::info("Layer device not set, using default");
    layer->set_device(layer->DefaultDevice());
  }
  layer->set_pixel_format(gl_renderer::PixelFormat::kBGRA8Unorm);
  layer->set_framebuffer_only(false);
  layer->set_display_sync_enabled(false);
  layer->set_allows_next_drawable_timeout(false);
  // Dear ImGui works on whichever context is current, so this overlay's own must be selected
  // before the backends attach.
  ImGui::SetCurrentContext(context());
  if (!window_x11::ImGuiImplViewInit(impl_->view)) {
    spdlog::error("Overlay platform backend not set up");
    impl_->failed = true;
    return false;
  }
  if (!gl_renderer::ImGuiImplGlInit(layer->device())) {
    spdlog::error("Overlay GPU backend not set up");
    // `backends` is still false at this point, so ImplShutdown would return early; the platform
    // half has to be undone here.
    window_x11::ImGuiImplViewShutdown();
    impl_->failed = true;
    return false;
  }
  impl_->backends = true;
  return true;
}

bool ImGuiRendererOSX::ImplReady() {
  if (impl_->backends) return true;
  // A failure is final until the next ImplInit, which avoids repeating the set-up and its error
  // logs on every call.
  if (impl_->failed || !impl_->view || !impl_->view->layer()) return false;
  return SetUpBackends();
}

void ImGuiRendererOSX::ImplNewFrame(const RenderPassContext* context) {
  gl_renderer::ImGuiImplGlNewFrame(context ? context->render_pass_descriptor : nullptr);
  window_x11::ImGuiImplViewNewFrame(impl_->view);
}

void ImGuiRendererOSX::ImplRenderDrawData(const RenderPassContext* context) {
  // A readback needs no command buffer or render pass, so it is handled before those are checked.
  if (context && context->overlay_readback) {
    gl_renderer::ImGuiImplGlCaptureDrawData(ImGui::GetDrawData(), context->overlay_readback);
    return;
  }
  if (!context || !context->command_buffer || !context->render_pass_descriptor) return;
  auto encoder =
      context->command_buffer->RenderCommandEncoderWithDescriptor(*context->render_pass_descriptor);
  if (!encoder) return;
  encoder->PushDebugGroup("Dear ImGui rendering");
  gl_renderer::ImGuiImplGlRenderDrawData(ImGui::GetDrawData(), context->command_buffer,
                                      encoder.get());
  encoder->PopDebugGroup();
  encoder->EndEncoding();
}

void ImGuiRendererOSX::ImplKeysForRemote(bool remote) {
  window_x11::Window* window = impl_->view ? impl_->view->window() : nullptr;
  if (!window) return;
  // In a window this passes false even when `remote` is true, so the same call also releases an
  // earlier grab.
  window->SetKeyboardGrab(remote && window->IsFullScreen());
}

void ImGuiRendererOSX::ImplShutdown() {
  if (!impl_->backends) return;
  // The keyboard goes back to the desktop with the overlay.
  if (impl_->view && impl_->view->window()) impl_->view->window()->SetKeyboardGrab(false);
  // The GPU objects belong to the view's context.
  if (impl_->layer && impl_->layer->device()) impl_->layer->device()->MakeCurrent();
  // Reverse order of set-up; the layer goes last because its device is still in use above.
  gl_renderer::ImGuiImplGlShutdown();
  window_x11::ImGuiImplViewShutdown();
  impl_->backends = false;
  impl_->layer.reset();
}

bool ImGuiRendererOSX::HandleWindowMessage(const WindowMessage& message) {
  if (!initialized() || !impl_->backends || !message.event) return false;
  ImGui::SetCurrentContext(context());
  return window_x11::ImGuiImplViewHandleEvent(*static_cast<const window_x11::Event*>(message.event));
}

}  // namespace remoting
