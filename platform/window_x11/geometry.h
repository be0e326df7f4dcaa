// Points, sizes and rectangles of the desktop, in points (origin top left):
// one set for the window layer and the input layer (platform/input_x11),
// which name the same screen places.
#pragma once

namespace window_x11 {

struct Point {
  double x = 0;
  double y = 0;
};
struct Size {
  double width = 0;
  double height = 0;
};
struct Rect {
  Point origin;
  Size size;
};

}  // namespace window_x11
