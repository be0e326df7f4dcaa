// What the glass-to-glass painters draw, shared by the X11 painter in this
// process and the Wayland painter (a client of the compositor, its own
// process): the clock as a frame code, and the full-motion picture's
// texture and noise.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace g2g {

using Clock = std::chrono::steady_clock;

inline constexpr int kWidth = 1920, kHeight = 1080;

// The clock as a code: tenths of a millisecond of the machine's monotonic
// clock, in the code's 24 bits (wraps every 27 minutes; ages are taken
// modulo that). Every process on the machine reads the same code.
uint32_t CodeNow();
// Milliseconds from the code's time to now.
double AgeMs(uint32_t code);
// The code's mask (its 24 bits).
uint32_t CodeMask();

// What the painter draws.
enum class Picture {
  // A small band moving over a flat screen, the code along the top edge:
  // most of the picture stays the same from frame to frame.
  kPresent,
  // Every macroblock changes every frame: a busy texture scrolling a few
  // pixels per frame, a patch of fresh noise, the code across the middle.
  kFullMotion,
  // The full-motion picture still for kStillPeriod (nothing is drawn, the
  // code included), then moving for kMotionPeriod, and again.
  kStillThenMotion,
};

inline constexpr std::chrono::milliseconds kStillPeriod{3000};
inline constexpr std::chrono::milliseconds kMotionPeriod{2000};

// Where the code of a picture lies: its top row, as a fraction of the
// picture's height.
double CodeRowFraction(Picture picture);

// The full-motion picture. Its texture repeats every kTexturePeriod pixels
// both ways, so a window of a larger image at a moving offset scrolls it
// without redrawing it; it moves by kScrollX, kScrollY for every
// kMotionStep, and a patch of fresh noise (kNoiseW x kNoiseH at kNoiseX,
// kNoiseY) is drawn over it each time.
inline constexpr int kTexturePeriod = 256;
inline constexpr int kScrollX = 3, kScrollY = 2;
inline constexpr std::chrono::milliseconds kMotionStep{8};
inline constexpr int kNoiseW = 320, kNoiseH = 240;
inline constexpr int kNoiseX = kWidth - kNoiseW - 120, kNoiseY = 120;
inline constexpr int kTextureW = kWidth + kTexturePeriod, kTextureH = kHeight + kTexturePeriod;

// The texture as 0x00RRGGBB pixels, kTextureW x kTextureH.
std::vector<uint32_t> MakeTexture();
// The texture's window (top-left offset) for motion step `step`.
int ScrollOffsetX(uint32_t step);
int ScrollOffsetY(uint32_t step);
// Fills a kNoiseW x kNoiseH patch (`stride` pixels a row) with fresh noise.
void FillNoise(uint32_t* pixels, int stride, uint32_t& seed);

}  // namespace g2g
