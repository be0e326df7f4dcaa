#include "platform/video_buffers/pixel_buffer.h"

#include <gtest/gtest.h>

namespace video_buffers {
namespace {

TEST(PixelBufferTest, PlaneLayoutCoversOddSizesAndAlignsRows) {
  struct Case {
    int32_t w, h;
    PixelFormat format;
    size_t planes;
    int32_t plane1_w, plane1_h;
  };
  const Case cases[] = {
      {1920, 1080, PixelFormat::kNV12, 2, 960, 540},
      {1921, 1081, PixelFormat::kNV12, 2, 961, 541},
      {1, 1, PixelFormat::kNV12, 2, 1, 1},
      {1280, 720, PixelFormat::kBGRA, 1, 0, 0},
  };
  for (const auto& c : cases) {
    PixelBufferRef buffer = PixelBufferRef::Adopt(PixelBuffer::Create(c.w, c.h, c.format));
    ASSERT_TRUE(buffer) << c.w << "x" << c.h;
    EXPECT_EQ(buffer->GetPlaneCount(), c.planes);
    EXPECT_EQ(buffer->GetWidthOfPlane(0), c.w);
    EXPECT_EQ(buffer->GetHeightOfPlane(0), c.h);
    EXPECT_EQ(buffer->GetBytesPerRowOfPlane(0) % 64, 0u);
    const size_t bpp = c.format == PixelFormat::kBGRA ? 4 : 1;
    EXPECT_GE(buffer->GetBytesPerRowOfPlane(0), static_cast<size_t>(c.w) * bpp);
    if (c.planes == 2) {
      EXPECT_EQ(buffer->GetWidthOfPlane(1), c.plane1_w);
      EXPECT_EQ(buffer->GetHeightOfPlane(1), c.plane1_h);
      EXPECT_GE(buffer->GetBytesPerRowOfPlane(1), static_cast<size_t>(c.plane1_w) * 2);
      // The chroma plane lies after the whole luma plane: writing the last
      // luma row must not touch it.
      EXPECT_GE(buffer->GetBaseAddressOfPlane(1),
                buffer->GetBaseAddressOfPlane(0) + buffer->GetBytesPerRowOfPlane(0) * c.h);
    }
    EXPECT_EQ(buffer->GetBaseAddressOfPlane(c.planes), nullptr);
  }
}

TEST(PixelBufferTest, InvalidSizesGiveNoBuffer) {
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-4, 4}, {100000, 4}}) {
    EXPECT_EQ(PixelBuffer::Create(w, h, PixelFormat::kNV12), nullptr) << w << "x" << h;
    PixelBufferPool pool(w, h, PixelFormat::kNV12);
    EXPECT_FALSE(pool.CreatePixelBuffer());
  }
}

TEST(PixelBufferTest, PoolRecyclesMemoryAndBuffersOutliveThePool) {
  PixelBufferRef survivor;
  {
    PixelBufferPool pool(64, 32, PixelFormat::kNV12, 2);
    PixelBufferRef a = pool.CreatePixelBuffer();
    ASSERT_TRUE(a);
    const uint8_t* memory = a->GetBaseAddressOfPlane(0);
    PixelBufferRef extra = a;  // a second reference keeps it out of the pool
    EXPECT_EQ(a->RetainCountForTesting(), 2);
    a = PixelBufferRef();
    EXPECT_EQ(pool.FreeCountForTesting(), 0u);
    extra = PixelBufferRef();
    EXPECT_EQ(pool.FreeCountForTesting(), 1u);
    PixelBufferRef b = pool.CreatePixelBuffer();
    EXPECT_EQ(b->GetBaseAddressOfPlane(0), memory);
    survivor = pool.CreatePixelBuffer();
  }
  // The pool is gone; releasing its buffer must simply free it.
  ASSERT_TRUE(survivor);
  survivor.get()->GetBaseAddressOfPlane(1)[0] = 1;
  survivor = PixelBufferRef();
}

}  // namespace
}  // namespace video_buffers
