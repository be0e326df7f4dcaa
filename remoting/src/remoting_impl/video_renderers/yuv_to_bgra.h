// Rows of a 4:2:0 picture (BT.709, video range; chroma interleaved as in
// NV12, or in planes of its own as in I420) to BGRA (full-range RGB, alpha
// 255) at the same size, with the GL path shader's equations in 14-bit fixed
// point. Loops the vectoriser takes (AVX2 where the processor has it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace remoting {

struct YuvRows {
  const uint8_t* y = nullptr;
  size_t y_stride = 0;
  // Cb and Cr of the first chroma pair; `chroma_step` bytes from one pair's
  // sample to the next (2 for NV12, 1 for I420).
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  size_t chroma_stride = 0;
  int chroma_step = 1;
};

// Rows [first, last) of a picture `width` wide into `dst` (row `first` of
// the picture at `dst`'s row `first`); `first` even.
void YuvToBgra(const YuvRows& in, int width, int first, int last, uint8_t* dst, size_t dst_stride);

}  // namespace remoting
