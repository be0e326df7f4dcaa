// Picks each picture's quantiser so that the stream follows its bit rate
// with a rate buffer of kRateBufferFrames frame budgets: a leaky bucket
// drained by one budget per picture, and a model of picture size against
// quantiser (twice the bits every 6 steps) and the picture's complexity
// (how much it differs from the one before, or within itself for an intra
// picture), learnt from the last intra and the last inter picture. A new
// rate applies from the next picture; a sudden change of content is priced
// before it is encoded.
//
// Used for libx264 and libx265, whose own rate control does not follow new
// rates quickly enough. Not thread-safe: the encoder thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/corevideo/pixel_buffer.h"

namespace videotoolbox::internal {

struct Complexity {
  double intra = 1;  // mean absolute difference between neighbouring pixels
  double inter = 1;  // mean absolute difference from the previous picture
};

// Both measured on a sparse grid of the luma (or green) samples.
Complexity MeasureComplexity(const corevideo::PixelBuffer& picture,
                             const corevideo::PixelBuffer* previous);

class FrameSizeController {
 public:
  // Both encoders go past the standard's 51 by dropping coefficients, which
  // keeps even noise within its budget.
  static constexpr int kMinQp = 10;
  static constexpr int kMaxQp = 69;

  void SetRate(int64_t bits_per_second, int frames_per_second);
  // Where the first picture starts depends on how many pixels it has.
  void SetPictureSize(int width, int height) { pixels_ = double(width) * height; }
  // The quantiser for the next picture.
  int NextQp(bool key_frame, const Complexity& complexity) const;
  // What the picture encoded with `qp` came to.
  void OnEncoded(size_t bytes, int qp, bool key_frame, const Complexity& complexity);

  double budget_bits() const { return budget_; }
  double buffer_bits() const;
  double fullness_bits() const { return fullness_; }

 private:
  struct Model {
    bool valid = false;
    double scale = 0;  // bits per unit of complexity at the reference quantiser
    int qp = 0;
  };
  double budget_ = 100'000;
  double pixels_ = 1920.0 * 1080;
  double fullness_ = 0;  // bits above the drain, after the last picture
  Model intra_, inter_;
};

}  // namespace videotoolbox::internal
