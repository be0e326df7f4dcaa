// The window's image on X11: XShmPutImage from a System V shared-memory
// segment, XPutImage where the server cannot attach one.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <spdlog/spdlog.h>

#include "platform/window_x11/window.h"
#include "platform/window_x11/window_image.h"

namespace window_x11 {

struct WindowImage::Shm {
  XShmSegmentInfo info{};
};

namespace {

// X errors during the shared-memory attach (BadAccess where the server
// cannot reach this process's segments) are expected and recorded instead
// of ending the process. The handler is the process's for that moment only.
bool g_x_error = false;
int RecordXError(Display*, XErrorEvent*) {
  g_x_error = true;
  return 0;
}

}  // namespace

std::unique_ptr<WindowImage> WindowImage::ForWindow(Window* window) {
  auto* native = static_cast<SDL_Window*>(window ? window->native_handle() : nullptr);
  if (!native) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  // A connection of its own: its waits never read the window system's
  // events out of SDL's queue.
  Display* dpy = XOpenDisplay(DisplayString(info.info.x11.display));
  if (!dpy) return nullptr;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(dpy, info.info.x11.window, &attributes) ||
      (attributes.depth != 24 && attributes.depth != 32) || !attributes.visual ||
      attributes.visual->red_mask != 0xff0000 || attributes.visual->green_mask != 0xff00 ||
      attributes.visual->blue_mask != 0xff || ImageByteOrder(dpy) != LSBFirst) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  std::unique_ptr<WindowImage> image(new WindowImage());
  image->display_ = dpy;
  image->window_ = info.info.x11.window;
  image->visual_ = attributes.visual;
  image->depth_ = attributes.depth;
  image->gc_ = XCreateGC(dpy, info.info.x11.window, 0, nullptr);
  image->try_shm_ = XShmQueryExtension(dpy) == True;
  return image;
}

WindowImage::~WindowImage() {
  Free();
  if (display_) {
    Display* dpy = static_cast<Display*>(display_);
    if (gc_) XFreeGC(dpy, static_cast<GC>(gc_));
    XCloseDisplay(dpy);
  }
}

void WindowImage::Free() {
  Display* dpy = static_cast<Display*>(display_);
  auto* image = static_cast<XImage*>(image_);
  if (pending_) Flush();
  if (shm_) {
    XShmDetach(dpy, &shm_->info);
    XSync(dpy, False);
    shmdt(shm_->info.shmaddr);
    shm_.reset();
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
  } else if (image) {
    image->data = nullptr;  // ours
    XDestroyImage(image);
    std::free(pixels_);
  }
  image_ = nullptr;
  pixels_ = nullptr;
  width_ = height_ = stride_ = 0;
}

bool WindowImage::Resize(int width, int height) {
  if (width == width_ && height == height_ && image_) return true;
  Free();
  if (width <= 0 || height <= 0 || !display_) return false;
  Display* dpy = static_cast<Display*>(display_);
  auto* visual = static_cast<Visual*>(visual_);
  if (try_shm_) {
    auto shm = std::make_unique<Shm>();
    XImage* image = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth_), ZPixmap, nullptr,
                                    &shm->info, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height));
    if (image && image->bits_per_pixel == 32) {
      const size_t size = static_cast<size_t>(image->bytes_per_line) * height;
      shm->info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
      if (shm->info.shmid >= 0) {
        shm->info.shmaddr = static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
        if (shm->info.shmaddr != reinterpret_cast<char*>(-1)) {
          shm->info.readOnly = True;
          XSync(dpy, False);
          g_x_error = false;
          auto previous = XSetErrorHandler(RecordXError);
          const bool attached = XShmAttach(dpy, &shm->info) && (XSync(dpy, False), !g_x_error);
          XSetErrorHandler(previous);
          // Freed by the system once both sides have detached.
          shmctl(shm->info.shmid, IPC_RMID, nullptr);
          if (attached) {
            image->data = shm->info.shmaddr;
            image_ = image;
            pixels_ = reinterpret_cast<uint8_t*>(image->data);
            stride_ = image->bytes_per_line;
            width_ = width;
            height_ = height;
            shm_ = std::move(shm);
            return true;
          }
          shmdt(shm->info.shmaddr);
        } else {
          shmctl(shm->info.shmid, IPC_RMID, nullptr);
        }
      }
    }
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    // The server cannot share this process's memory: plain puts from now on.
    spdlog::info("X shared memory unavailable, the picture goes by plain puts");
    try_shm_ = false;
  }
  const int stride = width * 4;
  auto* pixels = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(stride) * height, 1));
  if (!pixels) return false;
  XImage* image = XCreateImage(dpy, visual, static_cast<unsigned>(depth_), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels), static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 32, stride);
  if (!image || image->bits_per_pixel != 32) {
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    std::free(pixels);
    return false;
  }
  image_ = image;
  pixels_ = pixels;
  stride_ = stride;
  width_ = width;
  height_ = height;
  return true;
}

void WindowImage::Put(int x, int y, int width, int height) {
  if (!image_) return;
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(width_, x + width), y1 = std::min(height_, y + height);
  if (x1 <= x0 || y1 <= y0) return;
  Display* dpy = static_cast<Display*>(display_);
  auto* image = static_cast<XImage*>(image_);
  if (shm_) {
    XShmPutImage(dpy, window_, static_cast<GC>(gc_), image, x0, y0, x0, y0,
                 static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0), False);
  } else {
    XPutImage(dpy, window_, static_cast<GC>(gc_), image, x0, y0, x0, y0,
              static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0));
  }
  pending_ = true;
}

bool WindowImage::Flush() {
  if (!display_) return false;
  pending_ = false;
  // The server has read the shared segment once the round trip is back.
  return XSync(static_cast<Display*>(display_), False) != 0;
}

}  // namespace window_x11
