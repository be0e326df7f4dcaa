// How much earlier (or later) the viewer's playout is to run: the jitter
// buffer, which sees when packets arrive and when each pull comes, sets it;
// the playout, which alone can make its blocks shorter or longer, takes it
// out a little at a time and counts it down to zero. And the other way, what
// the sink missed while the playout was held up: the jitter buffer drops it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace remoting {

struct PlayoutAdvance {
  // Microseconds by which the playout is still to run earlier; negative:
  // later. Set by the jitter buffer only while it is zero.
  std::atomic<int64_t> us{0};
  // Microseconds of sound the sink played silence for while the playout was
  // held up (the process stopped, the thread kept off the processor): the
  // sound that came meanwhile waits in the jitter buffer and would keep the
  // playout that much later. Set by the playout; the jitter buffer drops as
  // many whole blocks of the oldest sound it holds, at the gap the sink
  // already played, and clears it.
  std::atomic<int64_t> stale_us{0};
  // Times the playout moved its pulls at once by itself: the sink ran dry,
  // took sound again after taking none, or the buffer grew at once. What
  // the jitter buffer measured before such a move says nothing of after it.
  // Counted by the playout.
  std::atomic<uint64_t> moves{0};
};

// Louder than this (about -72 dB of full scale) is sound; what is no louder
// can be cut or stretched at will without a listener hearing it.
inline constexpr int kQuietSample = 8;

inline bool IsQuiet(const int16_t* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::abs(static_cast<int>(samples[i])) > kQuietSample) return false;
  }
  return true;
}

// The playout's side: the frames by which its next block (of `block_frames`
// pulled at `rate_hz`) is to be shorter (positive) or longer (negative), at
// most `most_frames` either way, and counts what it takes off the advance.
// Spreading a shift over many blocks keeps it to a slight change of speed
// (a fraction of a percent) that leaves the level and the pitch as they are.
inline int TakeStretchFrames(PlayoutAdvance& advance, int rate_hz, int most_frames) {
  int64_t left_us = advance.us.load();
  if (left_us == 0) return 0;
  // Counted in whole frames, rounded, so that the frames taken add up to
  // the time asked for.
  const auto to_frames = [rate_hz](int64_t us) {
    return (us * rate_hz + (us > 0 ? 500000 : -500000)) / 1000000;
  };
  const int64_t left = to_frames(left_us);
  const int64_t frames = std::clamp<int64_t>(left, -most_frames, most_frames);
  const int64_t rest = left - frames;
  const int64_t rest_us = (rest * 1000000 + (rest > 0 ? rate_hz / 2 : -rate_hz / 2)) / rate_hz;
  if (!advance.us.compare_exchange_strong(left_us, rest == 0 ? 0 : rest_us)) return 0;
  return static_cast<int>(frames);
}

}  // namespace remoting
