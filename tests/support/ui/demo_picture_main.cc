// velmora_demo_picture <display>: a test picture with moving parts on the
// root window of <display>, for the host of `scripts/demo`: seven colour bars
// (white, yellow, cyan, green, magenta, red, blue) over the upper two thirds,
// and below them a white square sweeping across a dark band and a clock.
// Redraws about 30 times a second until SIGTERM/SIGINT or the display goes.
#include <X11/Xlib.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

namespace {

volatile std::sig_atomic_t g_stop = 0;

constexpr unsigned long kBars[] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora_demo_picture <display>\n");
    return 2;
  }
  Display* dpy = XOpenDisplay(argv[1]);
  if (!dpy) {
    std::fprintf(stderr, "cannot open display %s\n", argv[1]);
    return 1;
  }
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  std::signal(SIGINT, [](int) { g_stop = 1; });
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  const int width = DisplayWidth(dpy, screen), height = DisplayHeight(dpy, screen);
  // Drawn off screen, then copied at once: no half-drawn frame is captured.
  const Pixmap frame = XCreatePixmap(dpy, root, width, height, DefaultDepth(dpy, screen));
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  // A core font where the server has one; the picture goes without text otherwise.
  XFontStruct* font = XLoadQueryFont(dpy, "-misc-fixed-bold-r-normal--18-*-*-*-*-*-iso8859-1");
  if (!font) font = XLoadQueryFont(dpy, "fixed");
  if (font) XSetFont(dpy, gc, font->fid);

  const int bars_height = height * 2 / 3;
  const int band_top = bars_height, band_height = height - bars_height;
  const int square = band_height / 2;
  for (unsigned n = 0; !g_stop; ++n) {
    const int bar_width = (width + 6) / 7;
    for (int i = 0; i < 7; ++i) {
      XSetForeground(dpy, gc, kBars[i]);
      XFillRectangle(dpy, frame, gc, i * bar_width, 0, bar_width, bars_height);
    }
    XSetForeground(dpy, gc, 0x202830);
    XFillRectangle(dpy, frame, gc, 0, band_top, width, band_height);
    XSetForeground(dpy, gc, 0xFFFFFF);
    const int travel = width - square;
    const int x = static_cast<int>((n * 8) % (2 * travel));
    XFillRectangle(dpy, frame, gc, x < travel ? x : 2 * travel - x, band_top + band_height / 4, square, square);
    if (font) {
      char text[64];
      const std::time_t now = std::time(nullptr);
      std::strftime(text, sizeof(text), "Velmora demo host  %H:%M:%S", std::localtime(&now));
      XSetForeground(dpy, gc, 0xE0E0E0);
      XDrawString(dpy, frame, gc, 24, band_top + 32, text, static_cast<int>(std::string(text).size()));
    }
    XCopyArea(dpy, frame, root, gc, 0, 0, width, height, 0, 0);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(33));
  }
  if (font) XFreeFont(dpy, font);
  XFreeGC(dpy, gc);
  XFreePixmap(dpy, frame);
  XCloseDisplay(dpy);
  return 0;
}
