// When the X11 backing may start its next screen read. Reads keep to a grid
// of display refreshes, so that a screen that changes all the time is read
// 60 times a second whatever a read costs, up to a refresh: a read that
// started on its grid point keeps the grid however long it took (a longer
// one than a refresh is followed at once by the next). A read that started
// late keeps the grid too, but the next one starts at least half a refresh
// after it started. After a pause of a refresh or more the grid starts anew.
#pragma once

#include <algorithm>
#include <chrono>

namespace screen_capture {

inline std::chrono::steady_clock::time_point NextGrabTime(
    std::chrono::steady_clock::time_point due, std::chrono::steady_clock::time_point read_start,
    std::chrono::steady_clock::duration refresh) {
  if (read_start - due >= refresh) return read_start + refresh;
  return std::max(due + refresh, read_start + refresh / 2);
}

}  // namespace screen_capture
