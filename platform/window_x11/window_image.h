// A BGRA image in this process's memory shown on a window's X11 window
// without OpenGL: an X shared-memory put (MIT-SHM), or a plain put where
// shared memory is not available (a remote display). The way a software
// renderer reaches the screen fast.
//
// The image talks to the X server over an xcb connection of its own: the
// server's errors about it (a window destroyed under it, a segment the
// server cannot attach) come back on that connection only, are never seen
// by Xlib's process-wide error handler, and never end the process.
//
// Threads: main thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace window_x11 {

class Window;

class WindowImage {
 public:
  // The image for `window`'s X11 window, on an X connection of its own.
  // Null when the window has no X11 window (no display, another video
  // driver) or the window's visual is no 24/32-bit BGRX layout.
  static std::unique_ptr<WindowImage> ForWindow(Window* window);
  ~WindowImage();
  WindowImage(const WindowImage&) = delete;
  WindowImage& operator=(const WindowImage&) = delete;

  // Makes the image `width` x `height` pixels. Its content is undefined
  // after a change of size. False when the image cannot be made.
  bool Resize(int width, int height);
  int width() const { return width_; }
  int height() const { return height_; }
  // Rows top to bottom, 4 bytes a pixel: B, G, R, then 255.
  uint8_t* pixels() const { return pixels_; }
  int stride() const { return width_ * 4; }
  // Whether puts go through shared memory (before the first Resize: whether
  // the server offers it; false for good once an attach failed).
  bool shared_memory() const { return try_shm_; }

  // Sends the rectangle (clipped to the image) to the window, at the same
  // place. Rectangles queue until Flush.
  void Put(int x, int y, int width, int height);
  // Waits until the server has taken every queued put: the image may be
  // written again after it. False when the server refused a put since the
  // last Flush (the window is gone) or the connection broke.
  bool Flush();

 private:
  struct Connection;
  struct Segment;
  WindowImage();
  // Waits for the server, then frees the pixels.
  void Release();
  // Reads what the server sent back: false when an error was among it.
  bool TakeErrors();

  std::unique_ptr<Connection> connection_;
  uint32_t window_ = 0;
  uint8_t depth_ = 0;
  bool try_shm_ = true;
  int width_ = 0, height_ = 0;
  uint8_t* pixels_ = nullptr;
  std::unique_ptr<Segment> segment_;   // shared-memory pixels
  std::unique_ptr<uint8_t[]> heap_;    // pixels of plain puts
  std::unique_ptr<uint8_t[]> rows_;    // a plain put's rectangle, rows packed
  bool pending_ = false;
  bool refused_ = false;  // the last Flush found an error
};

}  // namespace window_x11
