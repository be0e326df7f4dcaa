// The X11 backing: the first XRandR monitor of $DISPLAY (the whole root
// window without XRandR), grabbed with MIT-SHM into pooled NV12 buffers.
// Grabs happen on demand only (no timer): a request is answered at once
// when XDamage says the screen changed since the last grab (without XDamage
// every request grabs), else at the next change; never more often than the
// display refreshes. XFixes gives the cursor image, whose full transparency
// is how X11 programs hide the cursor; an XRandR screen change is reported
// as a display reconfiguration. The cursor is never drawn into the pictures.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/sequence_checker.h"
#include "platform/screen_capture/grab_grid.h"
#include "platform/screen_capture/pixel_converter.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stream_base.h"
#include "platform/xlib/error_trap.h"
#include "platform/xlib/handles.h"

namespace screen_capture {
namespace {

constexpr char kErrorDomain[] = "X11CaptureErrorDomain";
// A display shows a new picture once per refresh (60 Hz): a request sooner
// than that after the previous grab is answered at the next refresh.
constexpr std::chrono::microseconds kRefreshInterval{16667};

// ---- Our own connections.
//
// Errors on them (a grab of a screen that just changed size, a refused
// shared-memory attach) are recorded per thread instead of ending the
// process, through the process's X error trap.
thread_local int t_last_error = 0;

// A dead connection must not end the process; the stream stops grabbing.
void OnIoErrorExit(::Display*, void* user_data) {
  static_cast<std::atomic<bool>*>(user_data)->store(true);
}

class XConnection {
 public:
  explicit XConnection(std::atomic<bool>* dead) : dead_(dead), dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    route_ = std::make_unique<xlib::ErrorRoute>(
        dpy_.get(),
        [](const XErrorEvent& error) {
          t_last_error = error.error_code;
          return true;
        },
        // A broken connection only returns; then its exit handler runs.
        [] { return true; });
    XSetIOErrorExitHandler(dpy_.get(), OnIoErrorExit, dead);
  }
  ~XConnection() {
    if (!dpy_) return;
    if (dead_->load()) {
      // Xlib leaves a broken connection locked: closing it would hang, so
      // its (small) state is left behind, and its route with it.
      (void)dpy_.release();
      (void)route_.release();
      return;
    }
    // Closed while its errors are still ours.
    dpy_.reset();
    route_.reset();
  }
  ::Display* get() const { return dpy_.get(); }

 private:
  std::atomic<bool>* const dead_;
  xlib::DisplayPtr dpy_;
  std::unique_ptr<xlib::ErrorRoute> route_;
};

ScreenRect FirstMonitor(::Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  ScreenRect rect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)),
                   DisplayHeight(dpy, DefaultScreen(dpy))};
  int event_base, error_base;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    int count = 0;
    const xlib::MonitorsPtr monitors(XRRGetMonitors(dpy, root, True, &count));
    if (monitors && count > 0 && monitors[0].width > 0 && monitors[0].height > 0) {
      rect = {monitors[0].x, monitors[0].y, monitors[0].width, monitors[0].height};
    }
  }
  // Never beyond the root window.
  rect.width = std::min(rect.width, DisplayWidth(dpy, DefaultScreen(dpy)) - rect.x);
  rect.height = std::min(rect.height, DisplayHeight(dpy, DefaultScreen(dpy)) - rect.y);
  return rect;
}

// The cursor counts as hidden when its image is fully transparent.
bool CursorVisible(::Display* dpy) {
  const xlib::XFreePtr<XFixesCursorImage> image(XFixesGetCursorImage(dpy));
  if (!image) return true;
  bool visible = false;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  for (size_t i = 0; i < n && !visible; ++i) visible = (image->pixels[i] >> 24) & 0xFF;
  return visible;
}

// A shared-memory image of the monitor's size, attached to the server.
class ShmImage {
 public:
  ShmImage(::Display* dpy, int width, int height) {
    const int screen = DefaultScreen(dpy);
    image_.reset(XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                 ZPixmap, nullptr, &info_, width, height));
    if (!image_) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height,
                         IPC_CREAT | 0600);
    if (info_.shmid < 0) return;
    void* address = shmat(info_.shmid, nullptr, 0);
    // Marked for removal at once: it goes when both sides have detached.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return;
    mapping_.reset(static_cast<char*>(address));
    info_.shmaddr = image_->data = mapping_.get();
    info_.readOnly = False;
    t_last_error = 0;
    if (XShmAttach(dpy, &info_) && (XSync(dpy, False), t_last_error == 0)) {
      attachment_ = xlib::ShmAttachmentPtr(&info_, xlib::ShmDetach{dpy});
    }
  }
  bool ok() const { return attachment_ != nullptr; }
  XImage* image() const { return image_.get(); }
  int last_error() const { return t_last_error; }
  // On a dead connection: the server's side cannot be detached; only ours
  // goes with the image.
  void LeaveAttachment() { (void)attachment_.release(); }

 private:
  // The attachment goes first, the record last.
  XShmSegmentInfo info_{};
  xlib::ShmImagePtr image_;
  xlib::ShmMappingPtr mapping_;
  xlib::ShmAttachmentPtr attachment_;
};

bool PackedBgrx(::Display* dpy) {
  const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
  return DefaultDepth(dpy, DefaultScreen(dpy)) >= 24 && v->red_mask == 0xFF0000 &&
         v->green_mask == 0xFF00 && v->blue_mask == 0xFF;
}

// Why a display cannot be grabbed; nothing when it can. A refusal of the
// shared-memory grab is reported as the user-declined error.
std::optional<Error> ProbeGrab(::Display* dpy) {
  int major, minor;
  Bool pixmaps;
  if (!XShmQueryVersion(dpy, &major, &minor, &pixmaps)) {
    return Error{kErrorDomain, kErrorUserDeclined,
                 "The X server refuses shared-memory screen grabs (no MIT-SHM)"};
  }
  ShmImage probe(dpy, 1, 1);
  if (!probe.ok()) {
    return Error{kErrorDomain, kErrorUserDeclined,
                 "The X server refused the shared-memory attach (error " +
                     std::to_string(probe.last_error()) + ")"};
  }
  t_last_error = 0;
  if (!XShmGetImage(dpy, DefaultRootWindow(dpy), probe.image(), 0, 0, AllPlanes) ||
      t_last_error != 0) {
    return Error{kErrorDomain, kErrorUserDeclined, "The X server refused the screen grab"};
  }
  if (probe.image()->bits_per_pixel != 32 || !PackedBgrx(dpy)) {
    return Error{kErrorDomain, -1, "Unsupported screen pixel layout"};
  }
  return std::nullopt;
}

class X11Stream : public StreamBase {
 public:
  X11Stream(const StreamConfiguration& config, ScreenReadHook hook)
      : StreamBase(config), hook_(std::move(hook)) {}
  ~X11Stream() override { StopForDestruction(); }

  bool GrabsOnDemand() const override { return true; }
  void RequestFrame() override {
    {
      std::lock_guard<std::mutex> lock(request_lock_);
      requested_ = true;
    }
    Wake();
  }
  void CancelFrameRequest() override {
    std::lock_guard<std::mutex> lock(request_lock_);
    requested_ = false;
    ++cancels_;
  }

 protected:
  std::optional<Error> StartVideo() override {
    dead_ = false;
    x_ = std::make_unique<XConnection>(&dead_);
    ::Display* dpy = x_->get();
    if (!dpy) {
      x_.reset();
      return Error{kErrorDomain, -1, "Cannot open the display"};
    }
    if (auto error = ProbeGrab(dpy)) {
      x_.reset();
      return error;
    }
    monitor_ = FirstMonitor(dpy);
    const int32_t out_w = config().width > 0 ? config().width : monitor_.width;
    const int32_t out_h = config().height > 0 ? config().height : monitor_.height;
    shm_ = std::make_unique<ShmImage>(dpy, monitor_.width, monitor_.height);
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    converter_ = std::make_unique<PixelConverter>(monitor_.width, monitor_.height, out_w, out_h,
                                                  threads);
    // Grabbed on demand: the pool keeps up to three free buffers (the one
    // the encoder holds, the newest, and the one being filled come back).
    pool_ = std::make_unique<video_buffers::PixelBufferPool>(out_w, out_h,
                                                         video_buffers::PixelFormat::kNV12, 3);
    if (!shm_->ok() || !converter_->ok()) {
      Teardown();
      return Error{kErrorDomain, -1, "Cannot set up the screen grab"};
    }
    const Window root = DefaultRootWindow(dpy);
    int error_base;
    has_damage_ = XDamageQueryExtension(dpy, &damage_event_, &error_base);
    if (has_damage_) damage_ = XDamageCreate(dpy, root, XDamageReportNonEmpty);
    has_fixes_ = XFixesQueryExtension(dpy, &fixes_event_, &error_base);
    if (has_fixes_) XFixesSelectCursorInput(dpy, root, XFixesDisplayCursorNotifyMask);
    has_randr_ = XRRQueryExtension(dpy, &randr_event_, &error_base);
    if (has_randr_) XRRSelectInput(dpy, root, RRScreenChangeNotifyMask);
    cursor_visible_ = has_fixes_ ? CursorVisible(dpy) : true;
    XSync(dpy, False);
    if (pipe2(wake_pipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
      Teardown();
      return Error{kErrorDomain, -1, "Cannot create the wake-up pipe"};
    }
    stop_ = false;
    // The grab thread's state is its own from here on.
    grab_thread_.Detach();
    thread_ = std::thread([this] { Run(); });
    return std::nullopt;
  }

  void StopVideo() override {
    stop_ = true;
    Wake();
    if (thread_.joinable()) thread_.join();
    Teardown();
  }

 private:
  // Wakes the grab thread (a full pipe already holds a wake-up).
  void Wake() {
    if (wake_pipe_[1] >= 0) {
      const char b = 1;
      (void)!write(wake_pipe_[1], &b, 1);
    }
  }

  void Teardown() {
    if (x_ && x_->get() && !dead_) {
      if (damage_) XDamageDestroy(x_->get(), damage_);
    }
    damage_ = 0;
    // The shared segment cannot be detached from a dead connection; only
    // our side is released.
    if (dead_ && shm_) shm_->LeaveAttachment();
    shm_.reset();
    converter_.reset();
    pool_.reset();
    x_.reset();
    for (int& fd : wake_pipe_) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }

  void Run() {
    RTC_DCHECK_RUN_ON(&grab_thread_);
    ::Display* dpy = x_->get();
    const int xfd = ConnectionNumber(dpy);
    using Clock = std::chrono::steady_clock;
    bool dirty = true;  // nothing grabbed yet
    bool reconfigured = false;
    Clock::time_point next_refresh = Clock::now();
    while (!stop_ && !dead_) {
      if (!XPending(dpy)) {
        // Asleep until an event or a wake-up; a request held back for the
        // refresh wakes at the refresh.
        timespec timeout{};
        const timespec* timeout_ptr = nullptr;
        if (requested_ && (dirty || !has_damage_) && !reconfigured) {
          const auto wait = std::max<int64_t>(
              0, std::chrono::duration_cast<std::chrono::nanoseconds>(next_refresh - Clock::now())
                     .count());
          timeout = {static_cast<time_t>(wait / 1000000000), static_cast<long>(wait % 1000000000)};
          timeout_ptr = &timeout;
        }
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        ppoll(fds, 2, timeout_ptr, nullptr);
        if (fds[1].revents) {
          char drain[64];
          while (read(wake_pipe_[0], drain, sizeof(drain)) > 0) {
          }
        }
        if (stop_) break;
      }
      while (!dead_ && XPending(dpy)) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (has_damage_ && event.type == damage_event_ + XDamageNotify) {
          XDamageSubtract(dpy, damage_, None, None);
          dirty = true;
        } else if (has_fixes_ && event.type == fixes_event_ + XFixesCursorNotify) {
          const bool visible = CursorVisible(dpy);
          if (visible != cursor_visible_) {
            cursor_visible_ = visible;
            dirty = true;  // a cursor change is delivered with a picture
          }
        } else if (has_randr_ && event.type == randr_event_ + RRScreenChangeNotify) {
          XRRUpdateConfiguration(&event);
          reconfigured = true;
          NotifyDisplayReconfiguration(config_display_id(), kDisplaySetModeFlag);
        }
      }
      if (dead_) break;
      // A changed mode waits for the capture to rebuild the stream.
      if (reconfigured || !(dirty || !has_damage_) || !requested_ || Clock::now() < next_refresh) {
        continue;
      }
      uint64_t cancels;
      {
        std::lock_guard<std::mutex> lock(request_lock_);
        if (!requested_) continue;
        requested_ = false;
        cancels = cancels_;
      }
      const Clock::time_point read_start = Clock::now();
      if (Grab(dpy)) {
        dirty = false;
      } else {
        // The change and the request stay (unless the request was withdrawn
        // meanwhile): the read is tried again at the next refresh.
        std::lock_guard<std::mutex> lock(request_lock_);
        if (cancels_ == cancels) requested_ = true;
      }
      next_refresh = NextGrabTime(next_refresh, read_start, kRefreshInterval);
    }
    // A display that went away is a reconfiguration too: the next capture
    // start looks for the display again.
    if (dead_) NotifyDisplayReconfiguration(config_display_id(), kDisplaySetModeFlag);
  }

  // Reads the screen and hands the picture on; false when no picture went
  // out. The buffer comes first: without one the screen is not read.
  bool Grab(::Display* dpy) {
    RTC_DCHECK_RUN_ON(&grab_thread_);
    video_buffers::PixelBufferRef buffer = pool_->CreatePixelBuffer();
    if (!buffer) return false;
    const ScreenRead read = [&] {
      t_last_error = 0;
      return XShmGetImage(dpy, DefaultRootWindow(dpy), shm_->image(), monitor_.x, monitor_.y,
                          AllPlanes) &&
             t_last_error == 0;
    };
    if (!(hook_ ? hook_(read) : read())) return false;
    const auto read_time = std::chrono::steady_clock::now();
    const XImage* image = shm_->image();
    if (!converter_->Convert(reinterpret_cast<const uint8_t*>(image->data),
                             static_cast<size_t>(image->bytes_per_line), buffer.get())) {
      return false;
    }
    // Each picture names the rectangle it shows, so that positions in it
    // can be mapped back onto the desktop.
    DeliverScreen(std::move(buffer), cursor_visible_, read_time, monitor_);
    return true;
  }

  uint32_t config_display_id() const { return 1; }

  // Set up by StartVideo before the grab thread starts, then the grab
  // thread's until StopVideo has joined it.
  webrtc::SequenceChecker grab_thread_;
  std::atomic<bool> dead_{false};
  std::atomic<bool> stop_{false};
  const ScreenReadHook hook_;
  // A grab was asked for and not made yet; written under the request lock.
  // Cancels are counted, so that a failed grab does not restore a request
  // withdrawn while it ran.
  std::mutex request_lock_;
  std::atomic<bool> requested_{false};
  uint64_t cancels_ = 0;
  std::unique_ptr<XConnection> x_;
  ScreenRect monitor_;
  std::unique_ptr<ShmImage> shm_;
  std::unique_ptr<PixelConverter> converter_;
  std::unique_ptr<video_buffers::PixelBufferPool> pool_;
  bool has_damage_ = false, has_fixes_ = false, has_randr_ = false;
  int damage_event_ = 0, fixes_event_ = 0, randr_event_ = 0;
  Damage damage_ = 0;
  bool cursor_visible_ RTC_GUARDED_BY(grab_thread_) = true;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
};

class X11Backend : public CaptureBackend {
 public:
  explicit X11Backend(ScreenReadHook hook) : hook_(std::move(hook)) {}
  // The answers come on the backing's own queue; its destruction waits for
  // the one being made.
  void GetShareableContent(ShareableContentHandler handler) override {
    content_queue_.Async([handler = std::move(handler)] {
      std::atomic<bool> dead{false};
      XConnection x(&dead);
      if (!x.get()) {
        // No display: content without displays.
        handler(ShareableContent{}, std::nullopt);
        return;
      }
      if (auto error = ProbeGrab(x.get())) {
        handler(std::nullopt, error);
        return;
      }
      const ScreenRect m = FirstMonitor(x.get());
      handler(ShareableContent{{Display{1, m.width, m.height}}}, std::nullopt);
    });
  }
  std::unique_ptr<Stream> CreateStream(const ContentFilter& filter,
                                       const StreamConfiguration& config) override {
    return std::make_unique<X11Stream>(config, hook_);
  }

 private:
  const ScreenReadHook hook_;
  DispatchQueue content_queue_{"capture.content"};
};

}  // namespace

std::shared_ptr<CaptureBackend> CreateX11CaptureBackend(ScreenReadHook hook) {
  return std::make_shared<X11Backend>(std::move(hook));
}

}  // namespace screen_capture
