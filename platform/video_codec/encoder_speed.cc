#include "platform/video_codec/encoder_speed.h"

#include <algorithm>

namespace video_codec::internal {

EncoderSpeed::EncoderSpeed(int steps, int start)
    : steps_(std::max(steps, 1)), step_(std::clamp(start, 0, std::max(steps, 1) - 1)) {}

void EncoderSpeed::Moved(int64_t now_us) {
  window_.clear();
  window_start_us_ = now_us;
  below_since_us_ = -1;
}

std::optional<int> EncoderSpeed::OnPicture(int64_t now_us, int64_t encode_us,
                                           int64_t interval_us) {
  if (interval_us <= 0) return std::nullopt;
  if (window_start_us_ < 0) window_start_us_ = now_us;
  window_.push_back({now_us, encode_us});
  while (!window_.empty() && window_.front().at_us <= now_us - kFastWindowUs) window_.pop_front();

  // Too slow: the pictures of the window (all since the last move) take more
  // than their share on average.
  const bool window_full = now_us - window_start_us_ >= kFastWindowUs &&
                           window_.size() >= static_cast<size_t>(kMinWindowPictures);
  if (window_full && step_ > 0) {
    int64_t sum = 0;
    for (const Sample& s : window_) sum += s.encode_us;
    if (double(sum) / window_.size() > kHighShare * interval_us) {
      // Leaving a slower step soon after taking it: the next try waits
      // longer.
      if (slower_at_us_ >= 0 && now_us - slower_at_us_ < hold_us_ * 2) {
        hold_us_ = std::min(hold_us_ * 2, kMaxSlowHoldUs);
      }
      --step_;
      Moved(now_us);
      return step_;
    }
  }

  // Room to spare: every picture well below its share for the hold.
  if (encode_us >= kLowShare * interval_us) {
    below_since_us_ = -1;
  } else if (below_since_us_ < 0) {
    below_since_us_ = now_us;
  }
  if (step_ + 1 < steps_ && below_since_us_ >= 0 && now_us - below_since_us_ >= hold_us_) {
    ++step_;
    slower_at_us_ = now_us;
    Moved(now_us);
    return step_;
  }
  return std::nullopt;
}

}  // namespace video_codec::internal
