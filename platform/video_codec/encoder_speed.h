// Chooses a software encoder's speed step from how long its pictures take
// against the frame interval: one step faster as soon as the pictures of a
// short window take more than their share of the interval on average, one
// step slower only after every picture for a few seconds took well below it.
// A slower step that proves too slow is left at once, and the next try waits
// twice as long, so a machine at the edge settles instead of see-sawing.
//
// Times are the caller's (microseconds of any steady clock), so tests drive
// it with made-up ones. Not thread-safe: the encoder thread owns it.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace video_codec::internal {

class EncoderSpeed {
 public:
  // Step 0 is the fastest, `steps` - 1 the slowest.
  EncoderSpeed(int steps, int start);

  // Share of the frame interval a picture may take on average over the short
  // window before a faster step is taken.
  static constexpr double kHighShare = 0.5;
  // Share that every picture must stay below for a slower step.
  static constexpr double kLowShare = 0.25;
  static constexpr int64_t kFastWindowUs = 250'000;
  static constexpr int kMinWindowPictures = 4;
  static constexpr int64_t kSlowHoldUs = 3'000'000;
  static constexpr int64_t kMaxSlowHoldUs = 48'000'000;

  // One picture finished at `now_us` after `encode_us`, with `interval_us`
  // between pictures. The new step when it moves.
  std::optional<int> OnPicture(int64_t now_us, int64_t encode_us, int64_t interval_us);

  int step() const { return step_; }
  int steps() const { return steps_; }

 private:
  void Moved(int64_t now_us);

  const int steps_;
  int step_;
  struct Sample {
    int64_t at_us;
    int64_t encode_us;
  };
  std::deque<Sample> window_;
  int64_t window_start_us_ = -1;  // since the last move: nothing older counts
  int64_t below_since_us_ = -1;   // since every picture stayed well below
  int64_t hold_us_ = kSlowHoldUs;
  int64_t slower_at_us_ = -1;     // the last move to a slower step
};

}  // namespace video_codec::internal
