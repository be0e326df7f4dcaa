// The frame-size controller against simulated encoders whose pictures cost
// more or less than the controller's own model expects: the stream settles
// at its rate, no picture runs far past the rate buffer, a new rate applies
// from the next picture, a still screen teaches the model nothing, the move
// from a still screen to full motion stays within two frame budgets, what a
// key frame or a drop of the rate leaves queued is paid back without
// leaving pictures out, and a picture that cannot fit is left out rather
// than building up delay.
#include "platform/video_codec/frame_size_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/video_codec/queued_compression_session.h"

namespace video_codec::internal {
namespace {

// How a simulated encoder's pictures cost: `factor` times what a 1080p
// picture of busy content would, bits doubling every `steps` quantiser
// steps (the model starts from 6 and learns), and a picture without change (a skip
// picture) a fixed size whatever its quantiser.
struct Encoder {
  std::string name;
  double factor = 1;
  double steps = 6;
  size_t skip_bytes = 120;
};

size_t Cost(const Encoder& e, double complexity, int qp, bool key) {
  if (!key && complexity == 0) return e.skip_bytes;
  const double bits =
      e.factor * 120'000 * complexity * (key ? 4 : 1) * std::exp2((30.0 - qp) / e.steps);
  return static_cast<size_t>(bits / 8);
}

struct Outcome {
  double delivered_bits = 0;
  double largest_bits = 0;  // of the pictures after the first
  double largest_fullness = 0;
  int encoded = 0;
  int skipped = 0;
};

// `pictures` pictures of one content: `intra` within a picture, `inter`
// from the one before (0: nothing changed).
Outcome Simulate(FrameSizeController& rate, const Encoder& e, double intra, double inter, int pictures,
            bool first_key = false) {
  Outcome run;
  for (int i = 0; i < pictures; ++i) {
    const bool key = first_key && i == 0;
    const Complexity c{intra, inter, inter == 0};
    if (!key && rate.ShouldSkip(c)) {
      rate.OnSkipped();
      ++run.skipped;
      continue;
    }
    const int qp = rate.NextQp(key, c);
    EXPECT_GE(qp, FrameSizeController::kMinQp);
    EXPECT_LE(qp, FrameSizeController::kMaxQp);
    const size_t bytes = Cost(e, key ? intra : inter, qp, key);
    rate.OnEncoded(bytes, qp, key, c);
    ++run.encoded;
    run.delivered_bits += bytes * 8.0;
    if (i > 0) run.largest_bits = std::max(run.largest_bits, bytes * 8.0);
    run.largest_fullness = std::max(run.largest_fullness, rate.fullness_bits());
  }
  return run;
}

const std::vector<Encoder> kEncoders = {
    {"as modelled", 1, 6, 120},
    {"easy content", 0.3, 6, 120},
    {"hard content", 2, 6, 120},
    {"bits double every 3.5 steps (busy content through libx265)", 1, 3.5, 120},
    {"bits double every 5 steps", 1, 5, 120},
    {"bits double every 8 steps", 1, 8, 120},
    {"large skip pictures", 1, 6, 2000},
};

TEST(FrameSizeControllerTest, FollowsTheRateWithinItsBuffer) {
  for (const Encoder& e : kEncoders) {
    SCOPED_TRACE(e.name);
    FrameSizeController rate;
    rate.SetPictureSize(1920, 1080);
    rate.SetRate(8'000'000, 60);
    Simulate(rate, e, 4, 4, 30, true);  // settles
    const Outcome run = Simulate(rate, e, 4, 4, 60);
    EXPECT_NEAR(run.delivered_bits, 8'000'000, 8'000'000 * 0.1);
    EXPECT_LE(run.largest_bits, rate.buffer_bits());
    EXPECT_EQ(run.skipped, 0);
    EXPECT_NEAR(rate.buffer_bits(), 8'000'000 / 60.0 * kRateBufferFrames, 1);
  }
}

TEST(FrameSizeControllerTest, FromAStillScreenToFullMotionNoPictureTakesMoreThanTwoBudgets) {
  for (const Encoder& e : kEncoders) {
    for (int64_t bps : {4'000'000, 8'000'000, 16'000'000}) {
      SCOPED_TRACE(e.name + " at " + std::to_string(bps));
      FrameSizeController rate;
      rate.SetPictureSize(1920, 1080);
      rate.SetRate(bps, 60);
      Simulate(rate, e, 4, 4, 60, true);
      for (int pause = 0; pause < 3; ++pause) {
        // Three seconds of a still screen: the same picture again and again.
        const Outcome still = Simulate(rate, e, 4, 0, 180);
        EXPECT_EQ(still.skipped, 0);
        EXPECT_LE(still.delivered_bits, 180.0 * 8 * e.skip_bytes);
        // Then full motion: the very first moving picture is priced right.
        const Outcome moving = Simulate(rate, e, 4, 4, 120);
        EXPECT_LE(moving.largest_bits, 2 * rate.budget_bits()) << "pause " << pause;
      }
      // A forced key frame on a still screen, then motion.
      Simulate(rate, e, 4, 0, 30, true);
      const Outcome after_key = Simulate(rate, e, 4, 4, 60);
      EXPECT_LE(after_key.largest_bits, 2 * rate.budget_bits());
    }
  }
}

// Motion the encoder predicts well (a scroll: little left to code once its
// motion is found) costs far less than its raw difference says; the first
// change after a still spell has no motion to start the search from and
// comes out nearer an intra picture of the content, even when a small
// change came first. It is priced so: the picture stays near the display's
// share, instead of several times it.
TEST(FrameSizeControllerTest, TheFirstChangeAfterAStillSpellIsPricedAsAnIntraPictureMayCost) {
  // (At rates where even the coarsest quantiser gives an intra picture of
  // this content more than two shares, nothing can keep it near its share.)
  for (const Encoder& e : kEncoders) {
    for (int64_t bps : {12'000'000, 20'000'000}) {
      SCOPED_TRACE(e.name + " at " + std::to_string(bps));
      FrameSizeController rate;
      rate.SetPictureSize(1920, 1080);
      rate.SetRate(bps, 60);
      // Scrolling: a busy picture (intra 4) that changes by 4 per picture,
      // of which the encoder codes a tenth.
      const Complexity scroll{4, 4, false};
      auto encode_scroll = [&](int pictures) {
        for (int i = 0; i < pictures; ++i) {
          const int qp = rate.NextQp(false, scroll);
          rate.OnEncoded(Cost(e, 0.4, qp, false), qp, false, scroll);
        }
      };
      const Complexity key{4, 4, false};
      const int key_qp = rate.NextQp(true, key);
      rate.OnEncoded(Cost(e, 4, key_qp, true), key_qp, true, key);
      encode_scroll(120);
      // A key typed (a few blocks) is priced as it would be after a short
      // pause, not as a whole intra picture.
      FrameSizeController short_pause = rate;
      Simulate(rate, e, 4, 0, 60);  // a second of still screen
      Simulate(short_pause, e, 4, 0, 20);
      const Complexity typed{4, 0.01, false, 0.005};
      const int typed_qp = rate.NextQp(false, typed);
      EXPECT_EQ(typed_qp, short_pause.NextQp(false, typed));
      rate.OnEncoded(Cost(e, 0.01, typed_qp, false), typed_qp, false, typed);
      // The first moving picture, after the key, costs what an intra
      // picture would at its quantiser.
      const int qp = rate.NextQp(false, scroll);
      const double bits = Cost(e, 4, qp, true) * 8.0;
      EXPECT_LE(bits, 2 * bps / 60.0);
    }
  }
}

TEST(FrameSizeControllerTest, APictureThatCannotFitIsLeftOutAndTheDelayStaysWithinTheBuffer) {
  // Noise that even the coarsest quantiser cannot bring near its share.
  const Encoder noise{"noise", 8, 6, 120};
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(4'000'000, 60);
  // The first key frame's overshoot (many budgets of noise) is paid back
  // within a second; then the delta pictures alone.
  Simulate(rate, noise, 4, 4, 1, true);
  Simulate(rate, noise, 4, 4, 60);
  const Outcome run = Simulate(rate, noise, 4, 4, 300);
  EXPECT_GT(run.skipped, 0);
  EXPECT_GT(run.encoded, 0);
  // What is sent keeps to the rate instead of piling up in the pacer: no
  // picture goes on top of more than the buffer holds, so the delay stays
  // within one picture.
  EXPECT_LE(run.delivered_bits, 5 * 4'000'000 * 1.1);
  EXPECT_LE(run.largest_fullness,
            std::max(rate.buffer_bits() + rate.budget_bits(), run.largest_bits));
  // Once the content eases, nothing more is left out.
  Simulate(rate, kEncoders[0], 4, 4, 60);
  EXPECT_EQ(Simulate(rate, kEncoders[0], 4, 4, 60).skipped, 0);
}

// What a key frame or a drop of the rate leaves queued is counted and paid
// back: the second after either stays within the rate plus one buffer,
// without a picture left out (at a low rate, where a key frame of detailed
// content takes several buffers even at the coarsest quantiser).
TEST(FrameSizeControllerTest, AKeyFrameOrARateDropIsPaidBackWithinTheSecondWithoutLeavingPicturesOut) {
  constexpr int64_t kLow = 4'000'000, kHigh = 20'000'000;
  for (const Encoder& e : kEncoders) {
    for (const bool drop : {false, true}) {
      SCOPED_TRACE(e.name + (drop ? ": a drop from 20 Mbit/s" : ": a key frame"));
      FrameSizeController rate;
      rate.SetPictureSize(1920, 1080);
      rate.SetRate(drop ? kHigh : kLow, 60);
      Simulate(rate, e, 8, 2, 120, true);  // settles
      const double queued_before = rate.fullness_bits();
      if (drop) rate.SetRate(kLow, 60);
      const Outcome second = Simulate(rate, e, 8, 2, 60, !drop);
      // The drop's case counts the bits queued before it too.
      EXPECT_LE(second.delivered_bits + (drop ? queued_before : 0), kLow + rate.buffer_bits());
      EXPECT_EQ(second.skipped, 0);
      EXPECT_LE(rate.fullness_bits(), rate.buffer_bits());
    }
  }
}

TEST(FrameSizeControllerTest, ANewRateAppliesFromTheNextPicture) {
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(4'000'000, 60);
  const Encoder& e = kEncoders[0];
  Simulate(rate, e, 4, 4, 60, true);
  const Complexity c{4, 4};
  const int before = rate.NextQp(false, c);
  for (const auto& [bps, finer] : {std::pair{4'400'000, true}, {17'600'000, true}, {4'000'000, false}}) {
    const int qp_before = rate.NextQp(false, c);
    rate.SetRate(bps, 60);
    const int qp_after = rate.NextQp(false, c);
    if (finer) {
      EXPECT_LT(qp_after, qp_before) << bps;
    } else {
      EXPECT_GT(qp_after, qp_before) << bps;
    }
    const Outcome run = Simulate(rate, e, 4, 4, 60);
    EXPECT_NEAR(run.delivered_bits, bps, bps * 0.1) << bps;
  }
  EXPECT_GT(before, FrameSizeController::kMinQp);
}

TEST(FrameSizeControllerTest, ASuddenChangeOfContentIsPricedBeforeItIsEncoded) {
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(16'000'000, 60);
  Simulate(rate, kEncoders[0], 0.5, 0.5, 60, true);  // a quiet desktop
  const Complexity busy{20, 20};
  const int qp = rate.NextQp(false, busy);
  const double bits = Cost(kEncoders[0], 20, qp, false) * 8.0;
  EXPECT_LE(bits, rate.buffer_bits() * 1.1);
}

// The buffer and the budget are counted at the one rate of pictures the
// encoder is given: the buffer always holds more than one budget, so the
// stream reaches its rate at a low rate of pictures too.
TEST(FrameSizeControllerTest, TheBufferHoldsItsBudgetsAtEveryFrameRate) {
  for (int fps : {10, 20, 30, 60, 120}) {
    SCOPED_TRACE(fps);
    FrameSizeController rate;
    rate.SetRate(8'000'000, fps);
    EXPECT_NEAR(rate.budget_bits(), 8'000'000.0 / fps, 1);
    EXPECT_NEAR(rate.buffer_bits(), 8'000'000.0 / fps * kRateBufferFrames, 1);
    Settings settings;
    settings.average_bit_rate = 8'000'000;
    settings.expected_frame_rate = fps;
    EXPECT_NEAR(double(settings.RateBufferBits()), 8'000'000.0 / fps * kRateBufferFrames, 1);
    // Through the simulated encoder, at that rate of pictures.
    rate.SetPictureSize(1920, 1080);
    Simulate(rate, kEncoders[0], 4, 4, fps, true);
    const Outcome run = Simulate(rate, kEncoders[0], 4, 4, 2 * fps);
    EXPECT_NEAR(run.delivered_bits / 2, 8'000'000, 8'000'000 * 0.1);
  }
}

// Full motion whose pictures swing in cost from one to the next (content
// that eases and hardens every few pictures) through an encoder whose bits
// double in fewer steps than the model starts from: the quantiser settles
// instead of see-sawing between the finest the buffer allows and the
// coarsest, where every other picture would be smeared.
TEST(FrameSizeControllerTest, TheQuantiserSettlesWhereBitsDoubleInFewSteps) {
  const Encoder& steep = kEncoders[3];
  ASSERT_EQ(steep.steps, 3.5);
  FrameSizeController rate;
  rate.SetPictureSize(1920, 1080);
  rate.SetRate(20'000'000, 60);
  Simulate(rate, steep, 4, 4, 1, true);
  std::vector<int> qps;
  for (int i = 0; i < 240; ++i) {
    const double inter = 4 * (1 + 0.3 * std::sin(i * 0.9));
    const Complexity c{4, inter};
    if (rate.ShouldSkip(c)) {
      rate.OnSkipped();
      continue;
    }
    const int qp = rate.NextQp(false, c);
    rate.OnEncoded(Cost(steep, inter, qp, false), qp, false, c);
    if (i >= 60) qps.push_back(qp);
  }
  ASSERT_FALSE(qps.empty());
  const auto [low, high] = std::minmax_element(qps.begin(), qps.end());
  EXPECT_LE(*high - *low, 4);
}

}  // namespace
}  // namespace video_codec::internal
