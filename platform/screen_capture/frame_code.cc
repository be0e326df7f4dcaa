/*
 * Turns a number into pairs of opposite cells, draws them into a luma plane and reads them back.
 * Drawing and reading both derive the cell size from the picture width, so a proportionally scaled
 * copy can still be read without knowing its original size.
 */
#include "platform/screen_capture/frame_code.h"

#include <algorithm>
#include <cstring>

namespace screen_capture {
namespace {

constexpr int kCells = kFrameCodeBits * 2;

// At width 1280 a cell is 20 pixels and the 48 cells span 960. The floor of 4 makes 192 the
// smallest readable width.
int CellSize(int width) { return std::max(4, width / 64); }

}  // namespace

std::vector<FrameCodeCell> FrameCodeCells(uint32_t number, int width) {
  const int size = CellSize(width);
  std::vector<FrameCodeCell> cells;
  cells.reserve(kCells);
  for (int bit = 0; bit < kFrameCodeBits; ++bit) {
    // The highest bit comes first, matching the reader, which shifts each new bit in from the
    // right.
    const bool set = (number >> (kFrameCodeBits - 1 - bit)) & 1u;
    cells.push_back({(2 * bit) * size, 0, size, set});
    cells.push_back({(2 * bit + 1) * size, 0, size, !set});
  }
  return cells;
}

void DrawFrameCode(uint32_t number, uint8_t* luma, size_t stride, int width, int height) {
  for (const FrameCodeCell& c : FrameCodeCells(number, width)) {
    // Clips cells at the right edge; a cell wholly outside gets a width of zero or less and is
    // skipped.
    const int w = std::min(c.size, width - c.x);
    for (int y = c.y; y < std::min(c.y + c.size, height) && w > 0; ++y) {
      std::memset(luma + static_cast<size_t>(y) * stride + c.x, c.white ? 235 : 16, w);
    }
  }
}

std::optional<uint32_t> ReadFrameCode(const uint8_t* luma, size_t stride, int width, int height) {
  const int size = CellSize(width);
  if (width < kCells * size || height < size) return std::nullopt;
  // The mean of each cell's inner half, away from edges that coding blurs.
  auto mean = [&](int cell) {
    // A 20-pixel cell is sampled over its pixels 5 to 14 in both directions.
    const int x0 = cell * size + size / 4;
    const int y0 = size / 4;
    const int n = std::max(1, size / 2);
    unsigned sum = 0;
    for (int y = y0; y < y0 + n; ++y) {
      for (int x = x0; x < x0 + n; ++x) sum += luma[static_cast<size_t>(y) * stride + x];
    }
    return static_cast<int>(sum / static_cast<unsigned>(n * n));
  };
  uint32_t number = 0;
  for (int bit = 0; bit < kFrameCodeBits; ++bit) {
    const int a = mean(2 * bit);
    const int b = mean(2 * bit + 1);
    // One cell must be clearly bright and the other clearly dark.
    if (std::abs(a - b) < 100 || std::max(a, b) < 160 || std::min(a, b) > 90) return std::nullopt;
    number = (number << 1) | (a > b ? 1u : 0u);
  }
  return number;
}

}  // namespace screen_capture
