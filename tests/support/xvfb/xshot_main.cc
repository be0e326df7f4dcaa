// velmora_xshot <display> <window title> <file.ppm>: saves the window's
// content as shown on the screen (used by scripts/demo).
#include <cstdio>

#include "tests/support/xvfb/screenshot.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: velmora_xshot <display> <window title> <file.ppm>\n");
    return 2;
  }
  const auto shot = velmora::test::CaptureXWindow(argv[1], argv[2]);
  if (!shot) {
    std::fprintf(stderr, "no window \"%s\" on %s\n", argv[2], argv[1]);
    return 1;
  }
  return velmora::test::WritePpm(*shot, argv[3]) ? 0 : 1;
}
