// The frame-size controller against a simulated encoder whose pictures cost
// more or less than the controller's own model expects: the stream settles
// at its rate, no picture runs far past the rate buffer, a new rate applies
// from the next picture, and a sudden change of content is priced before it
// is encoded.
#include "platform/videotoolbox/frame_size_controller.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/videotoolbox/queued_compression_session.h"

namespace videotoolbox::internal {
namespace {

// Bits a picture of this complexity costs at `qp`, `factor` times what a
// 1080p picture of busy content would.
size_t Cost(double factor, double complexity, int qp, bool key) {
  const double bits =
      factor * 120'000 * complexity * (key ? 4 : 1) * std::exp2((30.0 - qp) / 6.0);
  return static_cast<size_t>(bits / 8);
}

struct Outcome {
  double delivered_bits = 0;
  double largest_bits = 0;
};

Outcome Encode(FrameSizeController& rate, double factor, double complexity, int pictures,
           bool first_key = false) {
  Outcome run;
  for (int i = 0; i < pictures; ++i) {
    const bool key = first_key && i == 0;
    const Complexity c{complexity, complexity};
    const int qp = rate.NextQp(key, c);
    EXPECT_GE(qp, FrameSizeController::kMinQp);
    EXPECT_LE(qp, FrameSizeController::kMaxQp);
    const size_t bytes = Cost(factor, complexity, qp, key);
    rate.OnEncoded(bytes, qp, key, c);
    run.delivered_bits += bytes * 8.0;
    if (i > 0) run.largest_bits = std::max(run.largest_bits, bytes * 8.0);
  }
  return run;
}

TEST(FrameSizeControllerTest, FollowsTheRateWithinItsBuffer) {
  // Content harder and easier than the model's guess.
  for (double factor : {0.3, 1.0, 3.0}) {
    SCOPED_TRACE(factor);
    FrameSizeController rate;
    rate.SetPictureSize(1920, 1080);
    rate.SetRate(8'000'000, 60);
    Encode(rate, factor, 4, 30, true);  // settles
    const Outcome run = Encode(rate, factor, 4, 60);
    EXPECT_NEAR(run.delivered_bits, 8'000'000, 8'000'000 * 0.1);
    EXPECT_LE(run.largest_bits, rate.buffer_bits());
    EXPECT_NEAR(rate.buffer_bits(), 8'000'000 / 60.0 * kRateBufferFrames, 1);
  }
}

TEST(FrameSizeControllerTest, ANewRateAppliesFromTheNextPicture) {
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(2'000'000, 60);
  Encode(rate, 1, 4, 60, true);
  const Complexity c{4, 4};
  const int before = rate.NextQp(false, c);
  for (const auto& [bps, finer] : {std::pair{2'200'000, true}, {8'800'000, true}, {2'000'000, false}}) {
    const int qp_before = rate.NextQp(false, c);
    rate.SetRate(bps, 60);
    const int qp_after = rate.NextQp(false, c);
    if (finer) {
      EXPECT_LT(qp_after, qp_before) << bps;
    } else {
      EXPECT_GT(qp_after, qp_before) << bps;
    }
    const Outcome run = Encode(rate, 1, 4, 60);
    EXPECT_NEAR(run.delivered_bits, bps, bps * 0.1) << bps;
  }
  EXPECT_GT(before, FrameSizeController::kMinQp);
}

TEST(FrameSizeControllerTest, ASuddenChangeOfContentIsPricedBeforeItIsEncoded) {
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(4'000'000, 60);
  Encode(rate, 1, 0.5, 60, true);  // a still desktop
  const Complexity busy{20, 20};
  const int qp = rate.NextQp(false, busy);
  const double bits = Cost(1, 20, qp, false) * 8.0;
  EXPECT_LE(bits, rate.buffer_bits() * 1.1);
}

}  // namespace
}  // namespace videotoolbox::internal
