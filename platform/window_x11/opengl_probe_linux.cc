// Whether the X server's OpenGL can only be a software rasteriser, asked
// without loading a GL driver: Mesa renders directly (in hardware) only
// through DRI3 or DRI2; without either its GLX draws with swrast.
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

bool XServerOpenGLIsSoftware() {
  const char* forced = getenv("LIBGL_ALWAYS_SOFTWARE");
  const bool software_asked = forced && *forced && std::strcmp(forced, "0") != 0 &&
                              std::strcmp(forced, "false") != 0;
  std::unique_ptr<::Display, DisplayClose> display(XOpenDisplay(nullptr));
  if (!display) return false;
  if (software_asked) return true;
  int opcode = 0, event = 0, error = 0;
  for (const char* extension : {"DRI3", "DRI2"}) {
    if (XQueryExtension(display.get(), extension, &opcode, &event, &error)) return false;
  }
  return true;
}

}  // namespace window_x11
