// How much earlier the viewer's playout may run: the jitter buffer, which
// sees when packets arrive and when each pull comes, sets it; the playout,
// which alone can make a block shorter, takes it.
#pragma once

#include <atomic>

namespace remoting {

struct PlayoutAdvance {
  // Frames at the playout's rate to take out of the next block; 0 for none.
  std::atomic<int> frames{0};
};

}  // namespace remoting
