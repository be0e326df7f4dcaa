// Maximum of the last N values pushed; the viewer keeps its recent decode
// times in one (N = 30) and reports their maximum to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

namespace remoting {

// Not thread-safe: the owner pushes and reads from one thread at a time.
class MovingMax {
 public:
  explicit MovingMax(size_t window_size);

  // Stores min(value, cap) as the newest value, dropping the oldest one when
  // more than N values are kept.
  void Push(uint64_t value, uint64_t cap);

  // The largest kept value; 0 when none is kept.
  uint64_t Max() const;

 private:
  size_t window_size_;
  std::deque<uint64_t> values_;
};

}  // namespace remoting
