/*
 * Turns the monotonic clock into a wrapping code and a code back into an age, and computes the
 * pixels, scroll offsets and noise that the painters show. No state is kept here: the caller owns
 * the noise seed, and only CodeNow and AgeMs depend on the time of the call.
 */
#include "bench/glass_to_glass/picture.h"

#include "platform/screen_capture/frame_code.h"

namespace g2g {
namespace {

constexpr uint32_t kCodeMask = (1u << screen_capture::kFrameCodeBits) - 1;

uint32_t Hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x;
}

}  // namespace

uint32_t CodeNow() {
  // steady_clock is CLOCK_MONOTONIC: the same epoch in every process.
  return static_cast<uint32_t>(
             std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
                 .count() /
             100) &
         kCodeMask;
}

// Subtracting under the mask keeps the age right across a wrap: with 24 bits, code 0xFFFFFE read
// when the clock says 3 gives 5 tenths, 0.5 ms.
double AgeMs(uint32_t code) { return ((CodeNow() - code) & kCodeMask) / 10.0; }

uint32_t CodeMask() { return kCodeMask; }

double CodeRowFraction(Picture picture) {
  if (picture == Picture::kPresent) return 0;
  // The cell row centred on the middle line.
  return (kHeight / 2.0 - kWidth / 64 / 2.0) / kHeight;
}

std::vector<uint32_t> MakeTexture() {
  // A coarse pattern with fine grain on it.
  std::vector<uint32_t> pixels(static_cast<size_t>(kTextureW) * kTextureH);
  for (int y = 0; y < kTextureH; ++y) {
    uint32_t* row = &pixels[static_cast<size_t>(y) * kTextureW];
    for (int x = 0; x < kTextureW; ++x) {
      const uint32_t px = static_cast<uint32_t>(x % kTexturePeriod),
                     py = static_cast<uint32_t>(y % kTexturePeriod);
      const uint32_t grain = Hash(px * 977 + py * 131) & 0x3F;
      const uint32_t r = ((px * 2) ^ py) & 0xBF, g = ((py * 3) + (px >> 2)) & 0xBF,
                     b = ((px ^ (py * 5)) >> 1) & 0xBF;
      // A channel is at most 0xBF + 0x3F = 0xFE, so the grain never carries into its neighbour.
      row[x] = ((r + grain) << 16) | ((g + grain) << 8) | (b + grain);
    }
  }
  return pixels;
}

// The offset stays below 256, so the window fits the texture: step 100 gives 300 % 256 = 44.
int ScrollOffsetX(uint32_t step) { return static_cast<int>((step * kScrollX) % kTexturePeriod); }
int ScrollOffsetY(uint32_t step) { return static_cast<int>((step * kScrollY) % kTexturePeriod); }

void FillNoise(uint32_t* pixels, int stride, uint32_t& seed) {
  for (int y = 0; y < kNoiseH; ++y) {
    uint32_t* row = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < kNoiseW; ++x) row[x] = Hash(seed++) & 0xFFFFFF;
  }
}

}  // namespace g2g
