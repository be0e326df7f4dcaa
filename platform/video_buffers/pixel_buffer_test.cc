/*
 * Tests of the picture buffers' plane layout, reference counts and memory ownership. Sizes are
 * checked through Create, foreign memory through Wrap, and recycling through PixelBufferPool. Raw
 * pointers go straight into a PixelBufferRef with Adopt, so that the handle drops the one
 * reference the caller was given. Tests of lifetime then clear handles one at a time and look at
 * what is still alive.
 */
#include "platform/video_buffers/pixel_buffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace video_buffers {
namespace {

// Odd sizes round the chroma planes up, so 1921x1081 gives 961x541. The I420 case checks both
// chroma planes against the same expected size, and BGRA, with a single plane, skips the inner
// loop.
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
      {1921, 1081, PixelFormat::kI420, 3, 961, 541},
  };
  for (const auto& c : cases) {
    PixelBufferRef buffer = PixelBufferRef::Adopt(PixelBuffer::Create(c.w, c.h, c.format));
    ASSERT_TRUE(buffer) << c.w << "x" << c.h;
    EXPECT_EQ(buffer->GetPlaneCount(), c.planes);
    EXPECT_EQ(buffer->GetWidthOfPlane(0), c.w);
    EXPECT_EQ(buffer->GetHeightOfPlane(0), c.h);
    // Rows are padded to a multiple of 64 bytes: 1921 luma bytes need a stride of at least 1984.
    EXPECT_EQ(buffer->GetBytesPerRowOfPlane(0) % 64, 0u);
    const size_t bpp = c.format == PixelFormat::kBGRA ? 4 : 1;
    EXPECT_GE(buffer->GetBytesPerRowOfPlane(0), static_cast<size_t>(c.w) * bpp);
    for (size_t p = 1; p < c.planes; ++p) {
      EXPECT_EQ(buffer->GetWidthOfPlane(p), c.plane1_w);
      EXPECT_EQ(buffer->GetHeightOfPlane(p), c.plane1_h);
      // NV12 counts its second plane in Cb/Cr pairs, so 961 samples take 1922 bytes.
      const size_t chroma_bytes = c.format == PixelFormat::kNV12 ? 2 : 1;
      EXPECT_GE(buffer->GetBytesPerRowOfPlane(p), static_cast<size_t>(c.plane1_w) * chroma_bytes);
      // Each plane lies after the whole plane before it: writing that
      // plane's last row must not touch it.
      EXPECT_GE(buffer->GetBaseAddressOfPlane(p),
                buffer->GetBaseAddressOfPlane(p - 1) +
                    buffer->GetBytesPerRowOfPlane(p - 1) * buffer->GetHeightOfPlane(p - 1));
    }
    // An index one past the last plane gives null.
    EXPECT_EQ(buffer->GetBaseAddressOfPlane(c.planes), nullptr);
  }
}

// A wrapped buffer shows the owner's planes as they are and keeps the owner's
// memory until its last reference goes; planes that do not fit the format
// give no buffer.
TEST(PixelBufferTest, WrappedPlanesAreTheOwnersAndLiveAsLongAsTheBuffer) {
  // An odd size again: the chroma planes are 17x9, and the strides of 40 and 20 leave padding
  // after each row.
  constexpr int32_t kW = 33, kH = 17;
  struct Memory {
    std::vector<uint8_t> y = std::vector<uint8_t>(40 * kH), cb = std::vector<uint8_t>(20 * 9),
                         cr = std::vector<uint8_t>(20 * 9);
  };
  auto memory = std::make_shared<Memory>();
  std::weak_ptr<Memory> watch = memory;
  const std::vector<PixelBuffer::ExternalPlane> planes = {
      {memory->y.data(), 40}, {memory->cb.data(), 20}, {memory->cr.data(), 20}};
  PixelBufferRef buffer =
      PixelBufferRef::Adopt(PixelBuffer::Wrap(kW, kH, PixelFormat::kI420, planes, memory));
  ASSERT_TRUE(buffer);
  // From here only the buffer's keeper holds the memory; `watch` sees it without owning it.
  memory.reset();
  EXPECT_EQ(buffer->GetBaseAddressOfPlane(0), planes[0].data);
  EXPECT_EQ(buffer->GetBaseAddressOfPlane(2), planes[2].data);
  EXPECT_EQ(buffer->GetBytesPerRowOfPlane(1), 20u);
  EXPECT_EQ(buffer->GetWidthOfPlane(2), 17);
  EXPECT_EQ(buffer->GetHeightOfPlane(2), 9);
  PixelBufferRef second = buffer;
  buffer = PixelBufferRef();
  EXPECT_FALSE(watch.expired());
  second = PixelBufferRef();
  EXPECT_TRUE(watch.expired());

  std::vector<uint8_t> bytes(4096);
  // A stride of 64 is wide enough for every plane at this size, so each case below fails only for
  // the reason it names. The NV12 one has 17 pairs, which need 34 bytes, and offers 33.
  const PixelBuffer::ExternalPlane wide{bytes.data(), 64};
  const struct {
    const char* what;
    PixelFormat format;
    std::vector<PixelBuffer::ExternalPlane> planes;
  } refused[] = {
      {"two planes for I420", PixelFormat::kI420, {wide, wide}},
      {"a chroma row narrower than its pairs", PixelFormat::kNV12, {wide, {bytes.data(), 33}}},
      {"a plane without memory", PixelFormat::kI420, {wide, wide, {nullptr, 64}}},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(PixelBuffer::Wrap(kW, kH, r.format, r.planes, nullptr), nullptr) << r.what;
  }
}

TEST(PixelBufferTest, InvalidSizesGiveNoBuffer) {
  for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-4, 4}, {100000, 4}}) {
    EXPECT_EQ(PixelBuffer::Create(w, h, PixelFormat::kNV12), nullptr) << w << "x" << h;
    // A pool of an invalid size can still be constructed; the failure shows when a buffer is asked
    // for.
    PixelBufferPool pool(w, h, PixelFormat::kNV12);
    EXPECT_FALSE(pool.CreatePixelBuffer());
  }
}

TEST(PixelBufferTest, PoolRecyclesMemoryAndBuffersOutliveThePool) {
  // Declared outside the block so that it is released after the pool is destroyed.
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
    // `b` still holds the recycled memory, so this buffer needs memory of its own.
    survivor = pool.CreatePixelBuffer();
  }
  // The pool is gone; releasing its buffer must simply free it.
  ASSERT_TRUE(survivor);
  survivor.get()->GetBaseAddressOfPlane(1)[0] = 1;
  survivor = PixelBufferRef();
}

}  // namespace
}  // namespace video_buffers
