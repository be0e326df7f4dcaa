// Where a decoded picture goes in the view: letter-boxed (all of it, centred,
// its aspect kept) or stretched over the whole view. One rule for the
// renderer, which draws the picture there, and the input side, which maps
// pointer positions into the same rectangle.
#pragma once

#include <cstdint>

namespace remoting {

struct VideoPlacement {
  // The full-view quad scaled down to the picture.
  float scale_x = 1, scale_y = 1;
  // The picture's rectangle in the view, in points.
  int32_t x = 0, y = 0, width = 0, height = 0;
};

// A `w` x `h` picture in a `view_width` x `view_height` view. Without
// letter-boxing, or with any size not positive, the whole view.
inline VideoPlacement PlaceVideo(double w, double h, double view_width, double view_height,
                                 bool letter_box) {
  VideoPlacement p;
  if (!letter_box || w <= 0 || h <= 0 || view_width <= 0 || view_height <= 0) {
    p.width = view_width > 0 ? static_cast<int32_t>(view_width) : 0;
    p.height = view_height > 0 ? static_cast<int32_t>(view_height) : 0;
    return p;
  }
  const double a = w / h;
  const double b = view_width / view_height;
  if (a > b) {
    p.scale_y = static_cast<float>(b / a);
    p.width = static_cast<int32_t>(view_width);
    p.height = static_cast<int32_t>(view_height * (b / a));
    p.y = static_cast<int32_t>((view_height - p.height) / 2);
  } else {
    p.scale_x = static_cast<float>(a / b);
    p.width = static_cast<int32_t>(view_width * (a / b));
    p.height = static_cast<int32_t>(view_height);
    p.x = static_cast<int32_t>((view_width - p.width) / 2);
  }
  return p;
}

}  // namespace remoting
