// The viewer window's content view: creates and owns the viewer's session
// core, hands it every mouse, keyboard, scroll and tablet event, and tears
// it down when the view leaves its window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/window_x11/window.h"
#include "remoting/src/remoting_impl/remoting_interface.h"

namespace session_app {

// Main thread only, except the core's destroy callback (any thread), which
// only posts to the main queue.
class VelmoraView : public window_x11::View, public std::enable_shared_from_this<VelmoraView> {
 public:
  using CoreFactory = std::function<std::unique_ptr<remoting::RemotingInterface>()>;

  // Creates the view and its viewer core, sets the core up on the view and
  // connects it from the standard-input arguments (blocking until the input
  // ends). `make_core` defaults to the factory's viewer core.
  static std::shared_ptr<VelmoraView> InitWithLocalStorageRoot(
      const std::string& local_storage_root, const std::string& broker_address,
      CoreFactory make_core = nullptr);

  ~VelmoraView() override;

  // window_x11::View
  void Layout() override;
  void ViewDidMoveToWindow() override;
  void RemoveFromSuperview() override;
  bool AcceptsFirstResponder() const override { return true; }
  // The close button ends the session as "Disconnect" does (the host hears
  // of it first); the window closes when the session has ended, or at once
  // on a second press.
  bool WindowShouldClose() override;
  bool IsFlipped() const override { return true; }

  void MouseMoved(const window_x11::Event& event) override { HandleEvent(event); }
  void MouseDown(const window_x11::Event& event) override { HandleEvent(event); }
  void MouseUp(const window_x11::Event& event) override { HandleEvent(event); }
  void MouseDragged(const window_x11::Event& event) override { HandleEvent(event); }
  void RightMouseDown(const window_x11::Event& event) override { HandleEvent(event); }
  void RightMouseUp(const window_x11::Event& event) override { HandleEvent(event); }
  void RightMouseDragged(const window_x11::Event& event) override { HandleEvent(event); }
  void OtherMouseDown(const window_x11::Event& event) override { HandleEvent(event); }
  void OtherMouseUp(const window_x11::Event& event) override { HandleEvent(event); }
  void OtherMouseDragged(const window_x11::Event& event) override { HandleEvent(event); }
  void KeyDown(const window_x11::Event& event) override { HandleEvent(event); }
  void KeyUp(const window_x11::Event& event) override { HandleEvent(event); }
  void FlagsChanged(const window_x11::Event& event) override { HandleEvent(event); }
  void ScrollWheel(const window_x11::Event& event) override { HandleEvent(event); }
  void TabletPoint(const window_x11::Event& event) override { HandleEvent(event); }
  void WindowDidResignKey(const window_x11::Event& event) override { HandleEvent(event); }

  // Passes the event to the core, when there is one.
  void HandleEvent(const window_x11::Event& event);

  remoting::RemotingInterface* remoting_instance() const { return remoting_instance_.get(); }

 protected:
  std::unique_ptr<window_x11::OpenGLLayer> MakeBackingLayer() override;

 private:
  explicit VelmoraView(std::string local_storage_root);

  std::string local_storage_root_;
  std::unique_ptr<remoting::RemotingInterface> remoting_instance_;
};

}  // namespace session_app
