// The viewer's live settings and their observer.
#pragma once

#include <cstdint>

namespace remoting {

// Copied by value. The first four are stored in the viewer's settings file;
// the bitrate cap is not.
struct UserConfig {
  bool h265_444_enabled = false;    // offer to decode H.265 4:4:4
  bool letter_box_enabled = true;   // keep the video's aspect ratio
  bool mouse_mode_absolute = true;  // absolute rather than relative mouse
  float sensitivity = 1.0f;         // relative-mode pointer sensitivity
  int32_t max_bitrate = 20;         // Mbps asked of the host
};

class UserConfigObserverInterface {
 public:
  virtual ~UserConfigObserverInterface() = default;
  virtual void OnUserConfigChanged(const UserConfig& config) = 0;
};

}  // namespace remoting
