// velmora_xclose <display> <title>: asks the window titled <title> to close.
#include <cstdio>

#include "tests/support/xvfb/xvfb_fixture.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: velmora_xclose <display> <title>\n");
    return 2;
  }
  if (!velmora::test::CloseXWindow(argv[1], argv[2])) {
    std::fprintf(stderr, "velmora_xclose: no window \"%s\" on %s\n", argv[2], argv[1]);
    return 1;
  }
  return 0;
}
