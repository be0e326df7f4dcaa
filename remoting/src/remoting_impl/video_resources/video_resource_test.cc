/*
 * Follows one buffer's reference count as a picture takes a reference, a second holder retains the
 * buffer, and the owners let go in turn.
 */
#include <gtest/gtest.h>

#include <memory>

#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"

namespace {

TEST(VideoResourceTest, PixelBufferPictureOwnsExactlyOneReference) {
  auto buffer = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(64, 32, video_buffers::PixelFormat::kNV12));
  ASSERT_TRUE(buffer);
  video_buffers::PixelBuffer* raw = buffer.get();
  ASSERT_EQ(raw->RetainCountForTesting(), 1);

  // Passing `buffer` without a move copies the reference, so the count goes from 1 to 2.
  auto picture = std::make_unique<VideoResourcePixelBuffer>(buffer, 0, 0);
  EXPECT_EQ(raw->RetainCountForTesting(), 2);
  const VideoResourceInterface& resource = *picture;
  EXPECT_EQ(resource.GetResource(), raw);
  EXPECT_EQ(resource.GetType(), VideoResourceInterface::kTypePixelBuffer);
  EXPECT_EQ(resource.GetSubresourceIndex(), 0);
  EXPECT_EQ(resource.GetContentWidth(), 0u);
  EXPECT_EQ(resource.GetContentHeight(), 0u);
  EXPECT_EQ(picture->frame_id, 0u);

  // Whoever keeps the picture's buffer beyond the picture retains it itself;
  // dropping the picture gives back only the picture's own reference.
  auto kept = video_buffers::PixelBufferRef::Retain(static_cast<video_buffers::PixelBuffer*>(picture->GetResource()));
  // Three references exist here (`buffer`, `picture`, `kept`); this drops one.
  picture.reset();
  EXPECT_EQ(raw->RetainCountForTesting(), 2);
  // Leaves `kept` as the sole owner, which is what keeps `raw` valid below.
  buffer = {};
  EXPECT_EQ(raw->RetainCountForTesting(), 1);
  EXPECT_EQ(kept->GetWidth(), 64);
}

}  // namespace
