// A frame number drawn into a picture as a row of black and white cells
// along its top edge, readable again after lossy coding and scaling: each
// bit is a pair of cells (the bit, then its inverse), so a damaged code reads
// as nothing rather than as a wrong number. Used by the fake capture, by the
// test X clients and by the receivers in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace screen_capture {

inline constexpr int kFrameCodeBits = 24;

struct FrameCodeCell {
  int x = 0;
  int y = 0;
  int size = 0;
  bool white = false;
};

// The cells of `number` (its low 24 bits) in a picture `width` wide.
std::vector<FrameCodeCell> FrameCodeCells(uint32_t number, int width);

// Draws the code into an 8-bit luma plane (video range: 16 black, 235 white).
void DrawFrameCode(uint32_t number, uint8_t* luma, size_t stride, int width, int height);

// Reads the code from a luma plane; nothing when a bit pair is not one dark
// and one bright cell, or the picture is too small.
std::optional<uint32_t> ReadFrameCode(const uint8_t* luma, size_t stride, int width, int height);

}  // namespace screen_capture
