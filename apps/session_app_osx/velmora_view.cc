/*
 * Connects a session core to an X11 window: events go down to the core, and the core's end comes
 * back as a task on the main loop that closes the window. The core pointer doubles as the state,
 * since event handling, closing and teardown each check it for null. Setup order matters: the
 * destroy callback is in place before the core gets its window and connects.
 */
#include "apps/session_app_osx/velmora_view.h"

#include <cstdio>
#include <utility>

#include "platform/window_x11/main_loop.h"
#include "remoting/remoting_factory.h"

namespace session_app {

VelmoraView::VelmoraView(std::string local_storage_root)
    : local_storage_root_(std::move(local_storage_root)) {}

std::shared_ptr<VelmoraView> VelmoraView::InitWithLocalStorageRoot(
    const std::string& local_storage_root, const std::string& broker_address,
    CoreFactory make_core) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<VelmoraView> view(new VelmoraView(local_storage_root));
  view->SetWantsLayer(true);
  view->remoting_instance_ =
      make_core ? make_core() : remoting::RemotingFactory::CreateRemoting(false, local_storage_root);
  std::fprintf(stderr, "Init window\n");
  // Any thread: the end of the session closes the window. The posted task
  // keeps the view alive until it ran; the callback itself holds only a
  // weak reference (the core it lives in belongs to the view).
  std::weak_ptr<VelmoraView> weak = view;
  view->remoting_instance_->SetDestroyRequestedCallback([weak] {
    std::shared_ptr<VelmoraView> strong = weak.lock();
    if (!strong) return;
    window_x11::MainLoop::Shared().PostTask([strong = std::move(strong)] {
      if (window_x11::Window* window = strong->window()) window->Close();
    });
  });
  view->remoting_instance_->InitWindow(view.get());
  view->remoting_instance_->ConnectFromArgs(broker_address);
  return view;
}

VelmoraView::~VelmoraView() = default;  // deletes a core still held

std::unique_ptr<window_x11::OpenGLLayer> VelmoraView::MakeBackingLayer() {
  auto layer = std::make_unique<window_x11::OpenGLLayer>(window());
  layer->set_pixel_format(window_x11::OpenGLLayer::PixelFormat::kBGRA8Unorm);
  layer->set_framebuffer_only(true);
  layer->SetDisplaySyncEnabled(false);
  layer->set_allows_next_drawable_timeout(false);
  return layer;
}

void VelmoraView::Layout() {
  window_x11::OpenGLLayer* gl = layer();
  if (!gl) return;
  double scale = window() ? window()->BackingScaleFactor() : 0.0;
  // Without a window, or with a factor of 0, points count as pixels. At scale 2, a 640 x 360 view
  // gets a 1280 x 720 drawable.
  if (scale == 0.0) scale = 1.0;
  const window_x11::Rect rect = bounds();
  gl->set_frame(rect);
  gl->set_contents_scale(scale);
  gl->set_drawable_size({rect.size.width * scale, rect.size.height * scale});
}

void VelmoraView::ViewDidMoveToWindow() {
  if (window()) window()->MakeFirstResponder(this);
}

void VelmoraView::RemoveFromSuperview() {
  if (remoting_instance_) {
    remoting_instance_->TermWindow();
    // The move empties the member first, so a call that reaches the view during the core's
    // destruction finds no core. A second removal skips this block.
    std::unique_ptr<remoting::RemotingInterface> core = std::move(remoting_instance_);
    core.reset();
  }
  RemoveLayer();
  window_x11::View::RemoveFromSuperview();
}

bool VelmoraView::WindowShouldClose() {
  if (!remoting_instance_ || remoting_instance_->DestroyRequested()) return true;
  // Returning false keeps the window open until the destroy callback closes it.
  remoting_instance_->RequestDisconnect();
  return false;
}

void VelmoraView::HandleEvent(const window_x11::Event& event) {
  if (!remoting_instance_) return;
  remoting::WindowMessage message;
  // Points at the caller's event, so it is valid only during this call.
  message.event = &event;
  remoting_instance_->HandleWindowMessage(message);
}

}  // namespace session_app
