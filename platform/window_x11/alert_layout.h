// Geometry of the Linux alert window: buttons sit in a row at the bottom,
// the first one rightmost. Tests click on them by these numbers.
#pragma once

namespace window_x11 {

inline constexpr int kAlertWidth = 460;
inline constexpr int kAlertHeight = 250;
inline constexpr int kAlertMargin = 16;
inline constexpr int kAlertButtonWidth = 100;
inline constexpr int kAlertButtonHeight = 30;
inline constexpr int kAlertButtonSpacing = 12;

struct AlertButtonRect {
  int x, y, width, height;  // in the window
};

inline AlertButtonRect AlertButton(int index) {
  return {kAlertWidth - kAlertMargin - (index + 1) * kAlertButtonWidth - index * kAlertButtonSpacing,
          kAlertHeight - kAlertMargin - kAlertButtonHeight, kAlertButtonWidth, kAlertButtonHeight};
}

}  // namespace window_x11
