/*
 * Keeps the capped values in a deque with the oldest in front, and scans it for the maximum at
 * each query; a window of zero keeps nothing.
 */
#include "remoting/src/remoting_impl/utils/moving_max.h"

#include <algorithm>

namespace remoting {

MovingMax::MovingMax(size_t window_size) : window_size_(window_size) {}

void MovingMax::Push(uint64_t value, uint64_t cap) {
  values_.push_back(std::min(value, cap));
  while (values_.size() > window_size_) values_.pop_front();
}

uint64_t MovingMax::Max() const {
  if (values_.empty()) return 0;
  return *std::max_element(values_.begin(), values_.end());
}

}  // namespace remoting
