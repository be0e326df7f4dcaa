// Whether a window on the X server is best drawn with puts only, asked
// without loading a GL driver: Mesa renders directly (in hardware) only
// through DRI3 or DRI2, and without either its GLX draws with swrast; the
// put path takes 32-bit BGRX pixels.
#include <X11/Xlib.h>
#include <stdlib.h>

#include <cstring>
#include <memory>

#include "platform/window_x11/window.h"

namespace window_x11 {

namespace {
struct DisplayClose {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};
}  // namespace

namespace {
// The default visual is true colour BGRX in 32 bits a pixel, rows padded to
// 32 bits (what the window's image is put as).
bool DefaultVisualIsBgrx(::Display* display) {
  const int screen = DefaultScreen(display);
  const int depth = DefaultDepth(display, screen);
  const Visual* visual = DefaultVisual(display, screen);
  if ((depth != 24 && depth != 32) || !visual || visual->c_class != TrueColor ||
      visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
    return false;
  }
  int count = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
  bool four_bytes = false;
  for (int i = 0; i < count; ++i) {
    if (formats[i].depth == depth) {
      four_bytes = formats[i].bits_per_pixel == 32 && formats[i].scanline_pad == 32;
    }
  }
  if (formats) XFree(formats);
  return four_bytes;
}
}  // namespace

bool XServerWantsPutsOnly() {
  const char* forced = getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool software_asked = forced && *forced && std::strcmp(forced, "0") != 0 &&
                              std::strcmp(forced, "false") != 0;
  std::unique_ptr<::Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display || !DefaultVisualIsBgrx(display.get())) return false;
  if (software_asked) return true;
  int opcode = 0, event = 0, error = 0;
  for (const char* extension : {"DRI3", "DRI2"}) {
    if (XQueryExtension(display.get(), extension, &opcode, &event, &error)) return false;
  }
  return true;
}

}  // namespace window_x11
