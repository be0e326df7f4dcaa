// The window's image on X11 over xcb: a shared-memory put from a System V
// segment, a plain put where the server cannot attach one. Errors are
// replies and events of this connection: the attach is a checked request,
// the puts' errors are read back at each Flush.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <spdlog/spdlog.h>

#include "platform/window_x11/window.h"
#include "platform/window_x11/window_image.h"

namespace window_x11 {

namespace {

template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The visual with the given id when it is a BGRX layout, else null.
const xcb_visualtype_t* BgrxVisual(const xcb_setup_t* setup, xcb_visualid_t id) {
  for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen)) {
    for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem;
         xcb_depth_next(&depth)) {
      for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem;
           xcb_visualtype_next(&visual)) {
        const xcb_visualtype_t* v = visual.data;
        if (v->visual_id != id) continue;
        const bool bgrx =
            v->red_mask == 0xff0000 && v->green_mask == 0xff00 && v->blue_mask == 0xff;
        return bgrx ? v : nullptr;
      }
    }
  }
  return nullptr;
}

// Whether the server stores pixels of `depth` in 32 bits, rows padded to 32.
bool FourBytesAPixel(const xcb_setup_t* setup, uint8_t depth) {
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) return f.data->bits_per_pixel == 32 && f.data->scanline_pad == 32;
  }
  return false;
}

}  // namespace

// The connection and the graphics context on the window; both go with it.
struct WindowImage::Connection {
  xcb_connection_t* c = nullptr;
  xcb_gcontext_t gc = 0;
  ~Connection() {
    if (!c) return;
    if (gc) xcb_free_gc(c, gc);
    xcb_disconnect(c);
  }
  bool broken() const { return xcb_connection_has_error(c) != 0; }
  // A round trip: every request before it has been handled.
  bool Sync() const {
    Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return reply != nullptr && !broken();
  }
};

// A System V segment that this process and the server both map. The id is
// removed once the server has attached (the memory then goes when both
// have detached); the destructor detaches both sides.
struct WindowImage::Segment {
  xcb_connection_t* c = nullptr;
  int id = -1;
  uint8_t* address = nullptr;
  xcb_shm_seg_t server_id = 0;  // 0: the server has not attached

  // A segment of `size` bytes attached on both sides, or null (with the
  // server's refusal read from the checked attach, on this connection).
  static std::unique_ptr<Segment> Attach(xcb_connection_t* c, size_t size) {
    auto segment = std::make_unique<Segment>();
    segment->c = c;
    segment->id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment->id < 0) return nullptr;
    void* address = shmat(segment->id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) return nullptr;
    segment->address = static_cast<uint8_t*>(address);
    const xcb_shm_seg_t server_id = xcb_generate_id(c);
    Reply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, server_id, segment->id, 1)));
    if (error || xcb_connection_has_error(c)) return nullptr;
    segment->server_id = server_id;
    segment->RemoveId();
    return segment;
  }
  void RemoveId() {
    if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    id = -1;
  }
  ~Segment() {
    if (server_id) xcb_shm_detach(c, server_id);
    if (address) shmdt(address);
    RemoveId();
  }
};

WindowImage::WindowImage() = default;

std::unique_ptr<WindowImage> WindowImage::ForWindow(Window* window) {
  auto* native = static_cast<SDL_Window*>(window ? window->native_handle() : nullptr);
  if (!native) return nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(native, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
  // A connection of its own: its waits never read the window system's
  // events out of SDL's queue, and its errors stay on it.
  auto connection = std::make_unique<Connection>();
  connection->c = xcb_connect(DisplayString(info.info.x11.display), nullptr);
  if (!connection->c || connection->broken()) return nullptr;
  xcb_connection_t* c = connection->c;
  const auto xid = static_cast<xcb_window_t>(info.info.x11.window);
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, xid), nullptr));
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, xid), nullptr));
  if (!geometry || !attributes) return nullptr;
  const xcb_setup_t* setup = xcb_get_setup(c);
  if ((geometry->depth != 24 && geometry->depth != 32) ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      !FourBytesAPixel(setup, geometry->depth) || !BgrxVisual(setup, attributes->visual)) {
    return nullptr;
  }
  connection->gc = xcb_generate_id(c);
  xcb_create_gc(c, connection->gc, xid, 0, nullptr);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);

  std::unique_ptr<WindowImage> image(new WindowImage());
  image->connection_ = std::move(connection);
  image->window_ = xid;
  image->depth_ = geometry->depth;
  image->try_shm_ = shm && shm->present;
  return image;
}

WindowImage::~WindowImage() { Release(); }

void WindowImage::Release() {
  if (pending_) Flush();
  segment_.reset();
  heap_.reset();
  rows_.reset();
  pixels_ = nullptr;
  width_ = height_ = 0;
}

bool WindowImage::Resize(int width, int height) {
  if (width == width_ && height == height_ && pixels_) return true;
  Release();
  if (width <= 0 || height <= 0 || width > 0x7fff || height > 0x7fff) return false;
  const size_t size = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  if (try_shm_) {
    segment_ = Segment::Attach(connection_->c, size);
    if (!segment_) {
      // The server cannot share this process's memory: plain puts from now on.
      spdlog::info("X shared memory unavailable, the picture goes by plain puts");
      try_shm_ = false;
    }
  }
  if (segment_) {
    pixels_ = segment_->address;
  } else {
    heap_.reset(new (std::nothrow) uint8_t[size]);
    rows_.reset(new (std::nothrow) uint8_t[size]);
    if (!heap_ || !rows_) {
      heap_.reset();
      rows_.reset();
      return false;
    }
    pixels_ = heap_.get();
  }
  width_ = width;
  height_ = height;
  return true;
}

void WindowImage::Put(int x, int y, int width, int height) {
  if (!pixels_) return;
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const int x1 = std::min(width_, x + width), y1 = std::min(height_, y + height);
  if (x1 <= x0 || y1 <= y0) return;
  xcb_connection_t* c = connection_->c;
  const auto w = static_cast<uint16_t>(x1 - x0);
  if (segment_) {
    xcb_shm_put_image(c, window_, connection_->gc, static_cast<uint16_t>(width_),
                      static_cast<uint16_t>(height_), static_cast<uint16_t>(x0),
                      static_cast<uint16_t>(y0), w, static_cast<uint16_t>(y1 - y0),
                      static_cast<int16_t>(x0), static_cast<int16_t>(y0), depth_,
                      XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_->server_id, 0);
  } else {
    // The rectangle's rows packed, in as many requests as the server's
    // request size needs.
    const size_t row_bytes = static_cast<size_t>(w) * 4;
    const size_t max_bytes = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
    const int rows_per_put = static_cast<int>(std::max<size_t>(1, (max_bytes - 64) / row_bytes));
    for (int top = y0; top < y1; top += rows_per_put) {
      const int rows = std::min(rows_per_put, y1 - top);
      for (int r = 0; r < rows; ++r) {
        std::memcpy(rows_.get() + r * row_bytes,
                    pixels_ + static_cast<size_t>(top + r) * stride() + static_cast<size_t>(x0) * 4,
                    row_bytes);
      }
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, connection_->gc, w,
                    static_cast<uint16_t>(rows), static_cast<int16_t>(x0),
                    static_cast<int16_t>(top), 0, depth_,
                    static_cast<uint32_t>(row_bytes * rows), rows_.get());
    }
  }
  pending_ = true;
}

bool WindowImage::TakeErrors() {
  bool clean = true;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_->c)) {
    if (event->response_type == 0) {
      const auto* error = reinterpret_cast<const xcb_generic_error_t*>(event);
      // Logged once for a run of refused flushes.
      if (!refused_ && clean) {
        spdlog::info("X put refused: error {} (request {}.{})", error->error_code,
                     error->major_code, error->minor_code);
      }
      clean = false;
    }
    std::free(event);
  }
  return clean;
}

bool WindowImage::Flush() {
  pending_ = false;
  // The server has read the shared segment once the round trip is back.
  const bool synced = connection_->Sync();
  const bool clean = TakeErrors();
  refused_ = !clean;
  return synced && clean;
}

}  // namespace window_x11
