/*
 * Checks the empty window, the exact push at which an old value drops out, and the capping of
 * values before they are stored.
 */
#include "remoting/src/remoting_impl/utils/moving_max.h"

#include <gtest/gtest.h>

namespace remoting {
namespace {

// The largest uint64_t, so that min(value, cap) returns the value itself.
constexpr uint64_t kNoCap = UINT64_MAX;

TEST(MovingMaxTest, NewWindowAnswersZero) {
  EXPECT_EQ(MovingMax(30).Max(), 0u);
}

TEST(MovingMaxTest, OldestValueLeavesAfterWindowIsFull) {
  MovingMax window(30);
  window.Push(500, kNoCap);
  for (int i = 0; i < 29; ++i) window.Push(7, kNoCap);
  EXPECT_EQ(window.Max(), 500u);  // 30 values: the first still counts
  window.Push(9, kNoCap);
  EXPECT_EQ(window.Max(), 9u);    // 31st push drops it
}

TEST(MovingMaxTest, ValuesAreCapped) {
  MovingMax window(30);
  window.Push(100, 40);
  EXPECT_EQ(window.Max(), 40u);
  // 30 is below the cap and stored as it is; the 40 from the first push remains the maximum.
  window.Push(30, 40);
  EXPECT_EQ(window.Max(), 40u);
}

}  // namespace
}  // namespace remoting
