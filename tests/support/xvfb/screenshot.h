// Screenshots of an X display for tests and the demo: a region of the
// screen (or one window's content) read back as RGB.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes per pixel, rows top to bottom

  std::array<int, 3> At(int x, int y) const {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// The screen's pixels in the rectangle (x, y, width, height); null when the
// display cannot be opened or the rectangle is off the screen.
std::optional<Screenshot> CaptureScreen(const std::string& display, int x, int y, int width,
                                        int height);

// The content of the first window titled `title`, as shown on the screen.
std::optional<Screenshot> CaptureXWindow(const std::string& display, const std::string& title);

// Writes a binary PPM (P6) file; false on failure.
bool WritePpm(const Screenshot& shot, const std::string& path);

}  // namespace velmora::test
