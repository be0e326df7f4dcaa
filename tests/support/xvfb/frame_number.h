// The frame number a picture of the viewer's window shows: the code the
// host's numbered frames draw, read from the picture's luma. Test code only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/screen_capture/frame_code.h"
#include "tests/support/xvfb/screenshot.h"

namespace velmora::test {

// `host_width`: the width of the host's screen the code was drawn across.
inline std::optional<uint32_t> ShownFrameNumber(const Screenshot& shot, int host_width) {
  std::vector<uint8_t> luma(static_cast<size_t>(shot.width) * shot.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &shot.rgb[i * 3];
    luma[i] = static_cast<uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8);
  }
  return screen_capture::ReadFrameCode(luma.data(), static_cast<size_t>(shot.width),
                                       std::min(shot.width, host_width), shot.height);
}

}  // namespace velmora::test
