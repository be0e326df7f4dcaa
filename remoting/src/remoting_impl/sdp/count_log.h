#pragma once

#include <cstdint>
#include <limits>

namespace remoting {

// Whether a count that went from `before` to `after` passed 1, 10, 100, ...
// Repeated events from a peer are logged as a count at those points, so
// their lines grow with the count's digits rather than with the count.
inline bool PassesPowerOfTen(uint64_t before, uint64_t after) {
  for (uint64_t mark = 1; mark <= after; mark *= 10) {
    if (mark > before) return true;
    if (mark > std::numeric_limits<uint64_t>::max() / 10) break;
  }
  return false;
}

}  // namespace remoting
