// A BGRA image in this process's memory shown on a window's X11 window
// without OpenGL: an X shared-memory put (MIT-SHM), or a plain put where
// shared memory is not available (a remote display). The way a software
// renderer reaches the screen fast.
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
  int stride() const { return stride_; }
  bool shared_memory() const { return shm_ != nullptr; }

  // Sends the rectangle (clipped to the image) to the window, at the same
  // place. Rectangles queue until Flush.
  void Put(int x, int y, int width, int height);
  // Waits until the server has taken every queued put: the image may be
  // written again after it. False when the connection broke.
  bool Flush();

 private:
  struct Shm;
  WindowImage() = default;
  void Free();

  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  void* gc_ = nullptr;       // GC
  void* visual_ = nullptr;   // Visual*
  int depth_ = 0;
  bool try_shm_ = true;
  int width_ = 0, height_ = 0, stride_ = 0;
  uint8_t* pixels_ = nullptr;
  void* image_ = nullptr;  // XImage*
  std::unique_ptr<Shm> shm_;
  bool pending_ = false;
};

}  // namespace window_x11
