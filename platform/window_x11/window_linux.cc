// Windows on SDL2 with an OpenGL 3.3 context; events come from SDL's queue,
// which the main loop waits on.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <spdlog/spdlog.h>

#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/sdl_event_linux.h"
#include "platform/window_x11/window.h"
#include "platform/xlib/error_trap.h"

namespace window_x11 {
namespace {

// The SDL event queue as the main loop's event source. Created with the
// first window, kept for the process.
class SdlEventSource : public EventSource {
 public:
  SdlEventSource() : wake_event_(SDL_RegisterEvents(1)) {}

  void WaitAndDispatch(std::chrono::milliseconds timeout) override;
  void Wake() override {
    if (wake_event_ == static_cast<uint32_t>(-1)) return;
    SDL_Event event{};
    event.type = wake_event_;
    SDL_PushEvent(&event);  // thread-safe
  }

  std::map<uint32_t, Window*> windows;

 private:
  void Dispatch(const SDL_Event& event);
  const uint32_t wake_event_;
};

SdlEventSource* g_events = nullptr;

// X errors about this process's own windows are logged, not fatal: a window
// that another client destroyed (or that went at teardown) while it was
// still drawn or asked about must not end the process, as Xlib's default
// handler would. Each display with a window of ours has a route in the
// process's X error trap; every other error on it goes on to the handler in
// place before the trap.
std::mutex g_x_lock;
std::set<std::pair<::Display*, XID>> g_x_windows;  // under g_x_lock

bool OnXError(const XErrorEvent& error) {
  {
    std::lock_guard<std::mutex> lock(g_x_lock);
    if (!g_x_windows.count({error.display, error.resourceid})) return false;
  }
  spdlog::info("X error {} about window {:#x} (request {}.{}): ignored",
               static_cast<int>(error.error_code), error.resourceid,
               static_cast<int>(error.request_code), static_cast<int>(error.minor_code));
  return true;
}

// The X11 window behind `native`, when SDL runs on X11.
std::optional<std::pair<::Display*, XID>> X11WindowOf(SDL_Window* native) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return std::pair<::Display*, XID>{info.info.x11.display, info.info.x11.window};
}

// Main thread (windows are made there).
void WatchXErrorsAbout(SDL_Window* native) {
  const auto x11 = X11WindowOf(native);
  if (!x11) return;
  {
    std::lock_guard<std::mutex> lock(g_x_lock);
    // Kept after the window closes: errors about it may still come back.
    g_x_windows.insert(*x11);
  }
  // SDL's connection lives for the process, and so does its route.
  static auto* routes = new std::map<::Display*, std::unique_ptr<xlib::ErrorRoute>>;
  auto& route = (*routes)[x11->first];
  if (!route) route = std::make_unique<xlib::ErrorRoute>(x11->first, OnXError);
}

// Starts SDL's video once; false without a usable display.
bool EnsureVideo() {
  static bool ok = [] {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      spdlog::error("Window system unavailable: {}", SDL_GetError());
      return false;
    }
    // The window system's own events, for a window destroyed by another
    // client (SDL reports no such event itself).
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    g_events = new SdlEventSource();
    MainLoop::Shared().SetEventSource(g_events);
    return true;
  }();
  return ok;
}

uint32_t ModifierFlagsOf(uint16_t mod) {
  uint32_t flags = 0;
  if (mod & KMOD_SHIFT) flags |= kModifierShift;
  if (mod & KMOD_CTRL) flags |= kModifierControl;
  if (mod & KMOD_ALT) flags |= kModifierOption;
  if (mod & KMOD_GUI) flags |= kModifierCommand;
  if (mod & KMOD_CAPS) flags |= kModifierCapsLock;
  return flags;
}

bool IsModifierKey(SDL_Scancode code) {
  switch (code) {
    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_CAPSLOCK:
      return true;
    default:
      return false;
  }
}

int ButtonNumber(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return button;  // X1 = 4 -> 4, X2 = 5 -> 5
  }
}

// Translates one SDL input event; false when it is not a view event.
bool Translate(const SDL_Event& in, bool accepts_mouse_moved, Event* out) {
  out->native = &in;
  out->timestamp_seconds = in.common.timestamp / 1000.0;
  out->modifier_flags = ModifierFlagsOf(static_cast<uint16_t>(SDL_GetModState()));
  switch (in.type) {
    case SDL_MOUSEMOTION: {
      const uint32_t state = in.motion.state;
      if (state & SDL_BUTTON_LMASK) {
        out->type = EventType::kLeftMouseDragged;
      } else if (state & SDL_BUTTON_RMASK) {
        out->type = EventType::kRightMouseDragged;
      } else if (state & (SDL_BUTTON_MMASK | SDL_BUTTON_X1MASK | SDL_BUTTON_X2MASK)) {
        out->type = EventType::kOtherMouseDragged;
      } else if (accepts_mouse_moved) {
        out->type = EventType::kMouseMoved;
      } else {
        return false;
      }
      out->window_number = in.motion.windowID;
      out->x = in.motion.x;
      out->y = in.motion.y;
      out->delta_x = in.motion.xrel;
      out->delta_y = in.motion.yrel;
      return true;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const bool down = in.type == SDL_MOUSEBUTTONDOWN;
      out->button_number = ButtonNumber(in.button.button);
      if (in.button.button == SDL_BUTTON_LEFT) {
        out->type = down ? EventType::kLeftMouseDown : EventType::kLeftMouseUp;
      } else if (in.button.button == SDL_BUTTON_RIGHT) {
        out->type = down ? EventType::kRightMouseDown : EventType::kRightMouseUp;
      } else {
        out->type = down ? EventType::kOtherMouseDown : EventType::kOtherMouseUp;
      }
      out->window_number = in.button.windowID;
      out->x = in.button.x;
      out->y = in.button.y;
      out->click_count = in.button.clicks;
      return true;
    }
    case SDL_MOUSEWHEEL: {
      int x = 0, y = 0;
      SDL_GetMouseState(&x, &y);
      out->type = EventType::kScrollWheel;
      out->window_number = in.wheel.windowID;
      out->x = x;
      out->y = y;
      const double sign = in.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      out->delta_x = sign * in.wheel.preciseX;
      out->delta_y = sign * in.wheel.preciseY;
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const bool down = in.type == SDL_KEYDOWN;
      if (IsModifierKey(in.key.keysym.scancode)) {
        out->type = EventType::kFlagsChanged;
      } else {
        out->type = down ? EventType::kKeyDown : EventType::kKeyUp;
      }
      out->window_number = in.key.windowID;
      out->key_code = static_cast<uint16_t>(in.key.keysym.scancode);
      out->key_symbol = static_cast<uint32_t>(in.key.keysym.sym);
      out->is_repeat = in.key.repeat != 0;
      out->key_pressed = down;
      out->modifier_flags = ModifierFlagsOf(in.key.keysym.mod);
      return true;
    }
    case SDL_WINDOWEVENT: {
      if (in.window.event != SDL_WINDOWEVENT_FOCUS_LOST) return false;
      out->type = EventType::kFocusLost;
      out->window_number = in.window.windowID;
      return true;
    }
    default:
      return false;
  }
}

uint32_t WindowIdOf(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      return event.window.windowID;
    case SDL_MOUSEMOTION:
      return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      return event.button.windowID;
    case SDL_MOUSEWHEEL:
      return event.wheel.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      return event.key.windowID;
    default:
      return 0;
  }
}

void SdlEventSource::WaitAndDispatch(std::chrono::milliseconds timeout) {
  SDL_Event event;
  if (!SDL_WaitEventTimeout(&event, static_cast<int>(timeout.count()))) {
    // Time-out (or nothing pending): still pump, so the queue stays fresh.
    SDL_PumpEvents();
    return;
  }
  Dispatch(event);
  while (SDL_PollEvent(&event)) Dispatch(event);
}

void SdlEventSource::Dispatch(const SDL_Event& event) {
  if (event.type == wake_event_) return;
  if (event.type == SDL_QUIT) return;  // windows close one by one instead
  if (event.type == SDL_SYSWMEVENT) {
    const SDL_SysWMmsg* msg = event.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11 || msg->msg.x11.event.type != DestroyNotify) return;
    const XID gone = msg->msg.x11.event.xdestroywindow.window;
    for (const auto& [number, window] : windows) {
      const auto x11 = X11WindowOf(static_cast<SDL_Window*>(window->native_handle()));
      if (x11 && x11->second == gone) return window->HandleDestroyed();
    }
    return;
  }
  auto it = windows.find(WindowIdOf(event));
  if (it == windows.end()) return;
  Window* window = it->second;
  if (event.type == SDL_WINDOWEVENT) {
    switch (event.window.event) {
      case SDL_WINDOWEVENT_CLOSE:
        window->PerformClose();
        break;
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        window->HandleResize();
        break;
      // Back from full screen, the window's own size can reach SDL's
      // records without a size event: the events that follow (the window
      // shown again, moved, drawn) read it.
      case SDL_WINDOWEVENT_EXPOSED:
        window->HandleExposed();
        break;
      default:
        // Any other change of the window (moved, shown, restored, focus)
        // may come with a size SDL did not report.
        window->HandleResizeIfChanged();
        break;
    }
    if (event.window.event != SDL_WINDOWEVENT_FOCUS_LOST) return;
  }
  Event translated;
  if (Translate(event, window->accepts_mouse_moved_events(), &translated)) {
    window->HandleEvent(translated);
  }
}

}  // namespace

bool TranslateSdlEvent(const void* sdl_event, bool accepts_mouse_moved, Event* out) {
  return Translate(*static_cast<const SDL_Event*>(sdl_event), accepts_mouse_moved, out);
}

// OpenGLLayer

OpenGLLayer::OpenGLLayer(Window* window) : window_(window) {
  auto* native = static_cast<SDL_Window*>(window ? window->native_handle() : nullptr);
  if (!native || !window->uses_opengl()) return;
  context_ = SDL_GL_CreateContext(native);
  if (!context_) spdlog::error("OpenGL context creation failed: {}", SDL_GetError());
}

bool OpenGLLayer::without_opengl() const {
  return window_ && window_->native_handle() && !window_->uses_opengl();
}

OpenGLLayer::~OpenGLLayer() {
  if (context_) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context_));
}

bool OpenGLLayer::MakeCurrent() {
  if (!context_ || !window_ || !window_->native_handle()) return false;
  return SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window_->native_handle()),
                            static_cast<SDL_GLContext>(context_)) == 0;
}

void OpenGLLayer::Present() {
  if (context_ && window_ && window_->native_handle()) {
    SDL_GL_SwapWindow(static_cast<SDL_Window*>(window_->native_handle()));
  }
}

void OpenGLLayer::SetDisplaySyncEnabled(bool enabled) {
  display_sync_enabled_ = enabled;
  if (MakeCurrent()) SDL_GL_SetSwapInterval(enabled ? 1 : 0);
}

// View

View::~View() = default;

void View::RemoveFromSuperview() {
  if (!window_) return;
  AttachToWindow(nullptr);
}

void View::SetWantsLayer(bool wants) {
  wants_layer_ = wants;
  if (wants && window_ && !layer_) layer_ = MakeBackingLayer();
}

Rect View::bounds() const {
  Rect rect;
  if (window_) rect.size = window_->ContentSize();
  return rect;
}

std::unique_ptr<OpenGLLayer> View::MakeBackingLayer() {
  return std::make_unique<OpenGLLayer>(window_);
}

void View::AttachToWindow(Window* window) {
  window_ = window;
  if (window_ && wants_layer_ && !layer_) layer_ = MakeBackingLayer();
  ViewDidMoveToWindow();
  if (window_) Layout();
}

void View::DispatchEvent(const Event& event) {
  switch (event.type) {
    case EventType::kMouseMoved:
      return MouseMoved(event);
    case EventType::kLeftMouseDown:
      return MouseDown(event);
    case EventType::kLeftMouseUp:
      return MouseUp(event);
    case EventType::kLeftMouseDragged:
      return MouseDragged(event);
    case EventType::kRightMouseDown:
      return RightMouseDown(event);
    case EventType::kRightMouseUp:
      return RightMouseUp(event);
    case EventType::kRightMouseDragged:
      return RightMouseDragged(event);
    case EventType::kOtherMouseDown:
      return OtherMouseDown(event);
    case EventType::kOtherMouseUp:
      return OtherMouseUp(event);
    case EventType::kOtherMouseDragged:
      return OtherMouseDragged(event);
    case EventType::kKeyDown:
      return KeyDown(event);
    case EventType::kKeyUp:
      return KeyUp(event);
    case EventType::kFlagsChanged:
      return FlagsChanged(event);
    case EventType::kScrollWheel:
      return ScrollWheel(event);
    case EventType::kTabletPoint:
      return TabletPoint(event);
    case EventType::kFocusLost:
      return WindowDidResignKey(event);
  }
}

// Window

namespace {
bool g_windows_use_opengl = true;
}  // namespace

void SetWindowsUseOpenGL(bool use) { g_windows_use_opengl = use; }

Window::Window(Rect content_rect, uint32_t style_mask, BackingStoreType backing, bool defer)
    : opengl_(g_windows_use_opengl), style_mask_(style_mask), size_(content_rect.size) {
  if (EnsureVideo()) {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // A window for OpenGL makes SDL choose its visual through the GL
    // driver, which loads it: a window drawn with puts only asks for none.
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (opengl_) flags |= SDL_WINDOW_OPENGL;
    if (style_mask & kWindowStyleResizable) flags |= SDL_WINDOW_RESIZABLE;
    if (!(style_mask & kWindowStyleTitled)) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* native = SDL_CreateWindow("", static_cast<int>(content_rect.origin.x),
                                          static_cast<int>(content_rect.origin.y),
                                          static_cast<int>(content_rect.size.width),
                                          static_cast<int>(content_rect.size.height), flags);
    if (!native) {
      spdlog::error("Window creation failed: {}", SDL_GetError());
    } else {
      native_ = native;
      window_number_ = SDL_GetWindowID(native);
      g_events->windows[window_number_] = this;
      WatchXErrorsAbout(native);
    }
  }
  Application::Shared().WindowOpened(this);
}

Window::~Window() {
  Close();
}

void Window::Center() {
  if (native_) {
    SDL_SetWindowPosition(static_cast<SDL_Window*>(native_), SDL_WINDOWPOS_CENTERED,
                          SDL_WINDOWPOS_CENTERED);
  }
}

void Window::SetCollectionBehavior(uint32_t behavior) { collection_behavior_ = behavior; }

void Window::SetTitle(const std::string& title) {
  title_ = title;
  if (native_) SDL_SetWindowTitle(static_cast<SDL_Window*>(native_), title.c_str());
}

void Window::SetContentView(std::shared_ptr<View> view) {
  std::shared_ptr<View> old = std::move(content_view_);
  if (old) {
    if (first_responder_ == old.get()) first_responder_ = nullptr;
    old->RemoveFromSuperview();
  }
  content_view_ = std::move(view);
  if (content_view_) content_view_->AttachToWindow(this);
}

bool Window::MakeFirstResponder(View* view) {
  if (view && !view->AcceptsFirstResponder()) return false;
  first_responder_ = view;
  return true;
}

void Window::MakeKeyAndOrderFront() {
  visible_ = true;
  if (native_) {
    SDL_ShowWindow(static_cast<SDL_Window*>(native_));
    SDL_RaiseWindow(static_cast<SDL_Window*>(native_));
  }
}

void Window::Close() {
  if (closed_) return;
  closed_ = true;
  visible_ = false;
  // The view may own what the window close tears down (the session core);
  // keep it alive until it has left.
  std::shared_ptr<View> view = std::move(content_view_);
  first_responder_ = nullptr;
  if (view) view->RemoveFromSuperview();
  view.reset();
  if (native_) {
    g_events->windows.erase(window_number_);
    SDL_DestroyWindow(static_cast<SDL_Window*>(native_));
    native_ = nullptr;
  }
  Application::Shared().WindowClosed(this);
}

void Window::HandleDestroyed() {
  if (closed_) return;
  spdlog::info("Window destroyed by the window system: closing");
  // SDL's records of it go too; what it then asks of the dead window is
  // answered with errors that are ignored.
  Close();
}

void Window::PerformClose() {
  if (closed_) return;
  if (content_view_ && !content_view_->WindowShouldClose()) return;
  Close();
}

bool Window::ToggleFullScreen() {
  if (!(collection_behavior_ & kWindowCollectionBehaviorFullScreenPrimary)) return full_screen_;
  const bool target = !full_screen_;
  if (native_ && SDL_SetWindowFullscreen(static_cast<SDL_Window*>(native_),
                                         target ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
    return full_screen_;
  }
  full_screen_ = target;
  if (!full_screen_) SetKeyboardGrab(false);
  HandleResize();
  return full_screen_;
}

void Window::SetKeyboardGrab(bool grab) {
  if (grab == keyboard_grab_) return;
  keyboard_grab_ = grab;
  if (!native_) return;
  // SDL would otherwise give Alt+Tab back to the desktop by minimising the
  // window.
  SDL_SetHint(SDL_HINT_ALLOW_ALT_TAB_WHILE_GRABBED, "0");
  SDL_SetWindowKeyboardGrab(static_cast<SDL_Window*>(native_), grab ? SDL_TRUE : SDL_FALSE);
}

Size Window::ContentSize() const {
  if (!native_) return size_;
  auto* native = static_cast<SDL_Window*>(native_);
  int w = 0, h = 0;
  SDL_GetWindowSize(native, &w, &h);
  // What the window really has on X11: leaving full screen, some window
  // managers give the window back its size without SDL's records following,
  // and a layout from those would keep the full-screen size.
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(native, &info) && info.subsystem == SDL_SYSWM_X11) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes) &&
        attributes.width > 0 && attributes.height > 0) {
      int pw = 0, ph = 0;
      SDL_GL_GetDrawableSize(native, &pw, &ph);
      // The window's attributes are in pixels; the content size is in points.
      const double scale = (w > 0 && pw > 0) ? static_cast<double>(pw) / w : 1.0;
      return {attributes.width / scale, attributes.height / scale};
    }
  }
  return {static_cast<double>(w), static_cast<double>(h)};
}

double Window::BackingScaleFactor() const {
  if (!native_) return 1.0;
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(static_cast<SDL_Window*>(native_), &w, &h);
  SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(native_), &pw, &ph);
  if (w <= 0 || pw <= 0) return 1.0;
  return static_cast<double>(pw) / w;
}

void Window::HandleEvent(const Event& event) {
  switch (event.type) {
    case EventType::kKeyDown:
    case EventType::kKeyUp:
    case EventType::kFlagsChanged:
      if (first_responder_) first_responder_->DispatchEvent(event);
      break;
    default:
      if (content_view_) content_view_->DispatchEvent(event);
      break;
  }
}

void Window::HandleResize() {
  size_ = ContentSize();
  laid_out_scale_ = BackingScaleFactor();
  if (content_view_) content_view_->Layout();
}

void Window::HandleExposed() {
  if (content_view_ && content_view_->layer()) content_view_->layer()->NoteExposed();
  HandleResizeIfChanged();
}

void Window::HandleResizeIfChanged() {
  const Size now = ContentSize();
  if (now.width == size_.width && now.height == size_.height && BackingScaleFactor() == laid_out_scale_) return;
  HandleResize();
}

// Application

Application& Application::Shared() {
  static Application* application = new Application();  // lives as long as the process
  return *application;
}

void Application::ActivateIgnoringOtherApps(bool flag) {
  for (Window* window : windows_) {
    if (window->IsVisible() && window->native_handle()) {
      SDL_RaiseWindow(static_cast<SDL_Window*>(window->native_handle()));
    }
  }
}

void Application::Run() {
  terminating_ = false;
  ApplicationDelegate* delegate = delegate_;
  MainLoop::Shared().PostTask([delegate] {
    if (delegate) delegate->ApplicationDidFinishLaunching();
  });
  MainLoop::Shared().Run();
}

void Application::Terminate() {
  if (terminating_) return;
  terminating_ = true;
  if (delegate_) delegate_->ApplicationWillTerminate();
  MainLoop::Shared().Terminate();
}

void Application::WindowOpened(Window* window) { windows_.push_back(window); }

void Application::WindowClosed(Window* window) {
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
  if (windows_.empty() && delegate_ && delegate_->ApplicationShouldTerminateAfterLastWindowClosed()) {
    Terminate();
  }
}

}  // namespace window_x11
