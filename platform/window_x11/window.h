// Application windows and their views, with an OpenGL-capable drawing
// layer. Everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_x11/event.h"
#include "platform/window_x11/geometry.h"

namespace window_x11 {

enum WindowStyleMask : uint32_t {
  kWindowStyleTitled = 1u << 0,
  kWindowStyleClosable = 1u << 1,
  kWindowStyleMiniaturizable = 1u << 2,
  kWindowStyleResizable = 1u << 3,
};

enum class BackingStoreType { kBuffered };

enum WindowCollectionBehavior : uint32_t {
  kWindowCollectionBehaviorFullScreenPrimary = 1u << 7,
};

enum class Appearance { kAqua, kDarkAqua };

class Window;

// The drawing surface behind a view: an OpenGL context on the window, with
// the geometry the view keeps in step.
class OpenGLLayer {
 public:
  enum class PixelFormat { kBGRA8Unorm };

  explicit OpenGLLayer(Window* window);
  ~OpenGLLayer();
  OpenGLLayer(const OpenGLLayer&) = delete;
  OpenGLLayer& operator=(const OpenGLLayer&) = delete;

  // Whether a context exists (false without a display or GL driver).
  bool valid() const { return context_ != nullptr; }
  // A window made without OpenGL (SetWindowsUseOpenGL): drawn on with X
  // puts only; it has no context.
  bool without_opengl() const;
  void* context() const { return context_; }
  bool MakeCurrent();
  void Present();

  void set_pixel_format(PixelFormat format) { pixel_format_ = format; }
  PixelFormat pixel_format() const { return pixel_format_; }
  void set_framebuffer_only(bool value) { framebuffer_only_ = value; }
  bool framebuffer_only() const { return framebuffer_only_; }
  // Off: presenting does not wait for the display's refresh.
  void SetDisplaySyncEnabled(bool enabled);
  bool display_sync_enabled() const { return display_sync_enabled_; }
  void set_allows_next_drawable_timeout(bool value) { next_drawable_timeout_ = value; }
  bool allows_next_drawable_timeout() const { return next_drawable_timeout_; }

  void set_frame(Rect frame) { frame_ = frame; }
  Rect frame() const { return frame_; }
  void set_contents_scale(double scale) { contents_scale_ = scale; }
  double contents_scale() const { return contents_scale_; }
  void set_drawable_size(Size size) { drawable_size_ = size; }
  Size drawable_size() const { return drawable_size_; }
  // Counts the times the window system lost what the window showed (it
  // was covered, mapped again, resized): a drawing path that puts only
  // what changed draws everything again when this moves.
  uint64_t exposures() const { return exposures_; }
  void NoteExposed() { ++exposures_; }

 private:
  Window* window_;
  void* context_ = nullptr;
  PixelFormat pixel_format_ = PixelFormat::kBGRA8Unorm;
  bool framebuffer_only_ = true;
  bool display_sync_enabled_ = true;
  bool next_drawable_timeout_ = true;
  Rect frame_;
  double contents_scale_ = 1.0;
  Size drawable_size_;
  uint64_t exposures_ = 0;
};

// A window's content. Subclasses override the event methods they handle.
class View {
 public:
  View() = default;
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  virtual void MouseMoved(const Event& event) {}
  virtual void MouseDown(const Event& event) {}
  virtual void MouseUp(const Event& event) {}
  virtual void MouseDragged(const Event& event) {}
  virtual void RightMouseDown(const Event& event) {}
  virtual void RightMouseUp(const Event& event) {}
  virtual void RightMouseDragged(const Event& event) {}
  virtual void OtherMouseDown(const Event& event) {}
  virtual void OtherMouseUp(const Event& event) {}
  virtual void OtherMouseDragged(const Event& event) {}
  virtual void KeyDown(const Event& event) {}
  virtual void KeyUp(const Event& event) {}
  virtual void FlagsChanged(const Event& event) {}
  virtual void ScrollWheel(const Event& event) {}
  virtual void TabletPoint(const Event& event) {}
  // The window lost the keyboard focus.
  virtual void WindowDidResignKey(const Event& event) {}

  // After the view's size or its window's scale changed.
  virtual void Layout() {}
  // After the view was put into (or taken out of) a window.
  virtual void ViewDidMoveToWindow() {}
  // Takes the view out of its window.
  virtual void RemoveFromSuperview();
  virtual bool AcceptsFirstResponder() const { return false; }
  // The user pressed the window's close button: true lets it close now;
  // false keeps it open (the view closes it later).
  virtual bool WindowShouldClose() { return true; }
  // True: the origin is the top-left corner.
  virtual bool IsFlipped() const { return false; }

  // Backed by a layer made by MakeBackingLayer once the view is in a window.
  void SetWantsLayer(bool wants);
  bool wants_layer() const { return wants_layer_; }
  OpenGLLayer* layer() const { return layer_.get(); }
  // Drops the layer (and its context).
  void RemoveLayer() { layer_.reset(); }

  Window* window() const { return window_; }
  // The view's rectangle in its own coordinates (the window's content).
  Rect bounds() const;

  // Hands `event` to the matching event method.
  void DispatchEvent(const Event& event);

 protected:
  virtual std::unique_ptr<OpenGLLayer> MakeBackingLayer();

 private:
  friend class Window;
  void AttachToWindow(Window* window);

  Window* window_ = nullptr;
  bool wants_layer_ = false;
  std::unique_ptr<OpenGLLayer> layer_;
};

// Whether windows made from now on can take an OpenGL context (the
// default). A program that draws only with X puts turns it off before its
// first window, so that no GL driver is loaded. Main thread.
void SetWindowsUseOpenGL(bool use);
// Whether windows on the X server named by $DISPLAY are best drawn with X
// puts only: its OpenGL could only be a software rasteriser (no direct
// rendering, neither DRI3 nor DRI2, or LIBGL_ALWAYS_SOFTWARE set), and its
// default visual takes the put path's 32-bit BGRX pixels. False without a
// display.
bool XServerWantsPutsOnly();

class Window {
 public:
  // `content_rect` is in screen points (origin top left).
  Window(Rect content_rect, uint32_t style_mask, BackingStoreType backing, bool defer);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void Center();
  void SetCollectionBehavior(uint32_t behavior);
  uint32_t collection_behavior() const { return collection_behavior_; }
  void SetTitle(const std::string& title);
  const std::string& title() const { return title_; }
  void SetAcceptsMouseMovedEvents(bool accepts) { accepts_mouse_moved_ = accepts; }
  bool accepts_mouse_moved_events() const { return accepts_mouse_moved_; }
  void SetAppearance(Appearance appearance) { appearance_ = appearance; }
  Appearance appearance() const { return appearance_; }
  uint32_t style_mask() const { return style_mask_; }

  // The window shares ownership of its content view.
  void SetContentView(std::shared_ptr<View> view);
  View* content_view() const { return content_view_.get(); }
  bool MakeFirstResponder(View* view);
  View* first_responder() const { return first_responder_; }

  void MakeKeyAndOrderFront();
  bool IsVisible() const { return visible_; }
  // Closes the window: the content view leaves it, the native window goes,
  // and the application learns that the window closed. Safe to call twice.
  void Close();
  // The close button: closes unless the content view wants to end first.
  void PerformClose();
  bool IsClosed() const { return closed_; }
  bool ToggleFullScreen();
  bool IsFullScreen() const { return full_screen_; }
  // Takes every key of the keyboard, the window manager's shortcuts
  // included (Alt+Tab stays the window's too), while the window has the
  // focus: given up while it has not, taken again when it gets the focus
  // back. Leaving full screen gives it up.
  void SetKeyboardGrab(bool grab);
  bool keyboard_grab() const { return keyboard_grab_; }

  // Content size in points, and points to pixels (1.0 without a display).
  Size ContentSize() const;
  double BackingScaleFactor() const;
  uint32_t window_number() const { return window_number_; }
  // The native window (SDL_Window*), or null without a display.
  void* native_handle() const { return native_; }
  // Whether the window was made to take an OpenGL context.
  bool uses_opengl() const { return opengl_; }

  // Event entry from the window system.
  void HandleEvent(const Event& event);
  void HandleResize();
  // The window system showed the window again and lost its content.
  void HandleExposed();
  // The native window is gone (another client destroyed it): closes.
  void HandleDestroyed();
  // Lays out again only when the size in points or pixels has changed
  // since the last layout.
  void HandleResizeIfChanged();

 private:
  void* native_ = nullptr;
  bool opengl_ = true;
  uint32_t window_number_ = 0;
  uint32_t style_mask_;
  uint32_t collection_behavior_ = 0;
  std::string title_;
  bool accepts_mouse_moved_ = false;
  Appearance appearance_ = Appearance::kAqua;
  std::shared_ptr<View> content_view_;
  View* first_responder_ = nullptr;
  bool visible_ = false;
  bool closed_ = false;
  bool full_screen_ = false;
  bool keyboard_grab_ = false;
  Size size_;
  double laid_out_scale_ = 0;  // the scale of the last layout
};

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void ApplicationDidFinishLaunching() {}
  virtual bool ApplicationShouldTerminateAfterLastWindowClosed() { return false; }
  virtual void ApplicationWillTerminate() {}
};

// The application with windows: runs the main loop with the window
// system's events.
class Application {
 public:
  static Application& Shared();

  void SetDelegate(ApplicationDelegate* delegate) { delegate_ = delegate; }
  // Raises the key window.
  void ActivateIgnoringOtherApps(bool flag);
  // Tells the delegate that launching finished, then runs the main loop
  // until Terminate.
  void Run();
  // Main thread: tells the delegate, then stops the main loop.
  void Terminate();

  const std::vector<Window*>& windows() const { return windows_; }

 private:
  friend class Window;
  void WindowOpened(Window* window);
  void WindowClosed(Window* window);

  ApplicationDelegate* delegate_ = nullptr;
  std::vector<Window*> windows_;
  bool terminating_ = false;
};

}  // namespace window_x11
