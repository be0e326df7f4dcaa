// The reconnection schedule and the log lines of a stream's link.
#include "platform/pulseaudio/reconnect.h"

#include <gtest/gtest.h>

#include "tests/support/common/log_capture.h"

namespace pulseaudio {
namespace {

using namespace std::chrono_literals;

TEST(ReconnectTest, TheWaitDoublesFromHalfASecondUpToFiveAndStartsOverAfterASuccess) {
  ReconnectBackoff backoff;
  std::vector<std::chrono::milliseconds> waits;
  // Four doublings from 500 reach 8000, which is cut to 5000; the sixth and seventh calls show
  // that the wait stays there.
  for (int i = 0; i < 7; ++i) waits.push_back(backoff.Next());
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms, 4000ms, 5000ms,
                                                           5000ms, 5000ms}));
  backoff.Reset();
  EXPECT_EQ(backoff.Next(), 500ms);
}

TEST(ReconnectTest, OneLinePerLossAndPerReturnNoneForFailedAttempts) {
  velmora::test::LogCapture log;
  SoundLinkLog link("Sound playout");
  link.Down("Connection refused");
  // The link has never been up, so the first failure is logged as unavailable and this repeat is
  // not.
  link.Down("Connection refused");
  EXPECT_FALSE(link.ever_up());
  link.Up();
  // Already up, so no second line.
  link.Up();
  link.Down("Connection terminated");
  // The loss just logged also covers these failed attempts.
  link.Down("Connection refused");
  link.Down("Connection refused");
  // Logged as resumed, not started, since the link was up before; the next Down is then a new
  // loss.
  link.Up();
  link.Down("Connection terminated");
  EXPECT_TRUE(link.ever_up());
  EXPECT_EQ(log.Messages(), (std::vector<std::string>{
                                "Sound playout unavailable: Connection refused",
                                "Sound playout started",
                                "Sound playout lost: Connection terminated",
                                "Sound playout resumed",
                                "Sound playout lost: Connection terminated",
                            }));
}

}  // namespace
}  // namespace pulseaudio
