/*
 * Reads pixels off an X screen over a connection opened for each capture, and packs them into RGB
 * bytes that can be saved as a PPM. A window capture first looks up the window's place by its
 * title, then copies that rectangle of the root window, so whatever covers the window is in the
 * picture too.
 */
#include "tests/support/xvfb/screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "tests/support/xvfb/xvfb_fixture.h"

namespace velmora::test {
namespace {

// Counts the zero bits below the mask's lowest set bit: 0xFF00 gives 8. A zero mask gives 0
// instead of looping forever.
int Shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

std::optional<Screenshot> CaptureScreen(const std::string& display, int x, int y, int width,
                                        int height) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return std::nullopt;
  const int screen = DefaultScreen(dpy);
  const int sw = DisplayWidth(dpy, screen), sh = DisplayHeight(dpy, screen);
  // Clipped to the screen: XGetImage fails for a rectangle beyond it.
  if (x < 0) width += x, x = 0;
  // The part above the screen is cut off, not moved: y -10 with height 100 becomes y 0 with height
  // 90.
  if (y < 0) height += y, y = 0;
  if (x + width > sw) width = sw - x;
  if (y + height > sh) height = sh - y;
  std::optional<Screenshot> result;
  // A rectangle wholly off the screen has no positive size left after clipping, so the result
  // stays null.
  if (width > 0 && height > 0) {
    XImage* image = XGetImage(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image) {
      Screenshot shot;
      shot.width = width;
      shot.height = height;
      shot.rgb.resize(static_cast<size_t>(width) * height * 3);
      const int rs = Shift(image->red_mask), gs = Shift(image->green_mask),
                bs = Shift(image->blue_mask);
      for (int row = 0; row < height; ++row) {
        for (int col = 0; col < width; ++col) {
          const unsigned long p = XGetPixel(image, col, row);
          uint8_t* out = &shot.rgb[(static_cast<size_t>(row) * width + col) * 3];
          out[0] = static_cast<uint8_t>((p & image->red_mask) >> rs);
          out[1] = static_cast<uint8_t>((p & image->green_mask) >> gs);
          out[2] = static_cast<uint8_t>((p & image->blue_mask) >> bs);
        }
      }
      XDestroyImage(image);
      result = std::move(shot);
    }
  }
  XCloseDisplay(dpy);
  return result;
}

std::optional<Screenshot> CaptureXWindow(const std::string& display, const std::string& title) {
  const std::optional<XWindowInfo> window = FindXWindow(display, title);
  if (!window || !window->mapped) return std::nullopt;
  return CaptureScreen(display, window->x, window->y, window->width, window->height);
}

bool WritePpm(const Screenshot& shot, const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  std::fprintf(file, "P6\n%d %d\n255\n", shot.width, shot.height);
  const bool ok = std::fwrite(shot.rgb.data(), 1, shot.rgb.size(), file) == shot.rgb.size();
  // The file is closed even after a short write, and a failed close counts as failure because
  // buffered bytes may only be written then.
  return std::fclose(file) == 0 && ok;
}

}  // namespace velmora::test
