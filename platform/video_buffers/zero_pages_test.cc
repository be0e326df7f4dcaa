#include "platform/video_buffers/zero_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace video_buffers {
namespace {

// Pages of the buffer that are resident.
size_t ResidentPages(const ZeroPages& buffer) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((buffer.size() + page - 1) / page);
  if (mincore(const_cast<uint8_t*>(buffer.data()), buffer.size(), in.data()) != 0) return ~size_t{0};
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A window-sized buffer costs only the pages written, reads zero where
// nothing was written, and reads zero again after a new size.
TEST(ZeroPagesTest, ZeroWhereUnwrittenAndResidentOnlyWhereWritten) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ZeroPages buffer;
  ASSERT_TRUE(buffer.Reset(1280 * 720 * 4));
  EXPECT_EQ(ResidentPages(buffer), 0u);
  buffer.data()[10] = 7;
  buffer.data()[buffer.size() - 1] = 9;
  EXPECT_LE(ResidentPages(buffer), 2u);
  EXPECT_EQ(buffer.data()[page * 5], 0);
  EXPECT_EQ(buffer.data()[10], 7);

  ASSERT_TRUE(buffer.Reset(64 * 64 * 4));
  for (size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer.data()[i], 0) << i;
  ASSERT_TRUE(buffer.Reset(0));
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace video_buffers
