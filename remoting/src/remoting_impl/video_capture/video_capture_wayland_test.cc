// VideoCaptureSCK over the Wayland backing, fed by a PipeWire producer that
// sends pictures only when told (as a compositor sends only changes): the
// newest picture is handed out again while nothing comes, a new one as soon
// as it does, and a screen cast that ended is a lost display.
#include <gtest/gtest.h>

#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/screen_capture_wayland.h"
#include "platform/wayland/fake_remote_desktop_session.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pipewire/test_video_producer.h"
#include "tests/support/pipewire/test_video_source.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;

using velmora::test::PulseServer;
using velmora::test::TestVideoProducer;
using velmora::test::WaitUntil;

// The mean luma of a picture.
double MeanY(const video_buffers::PixelBuffer& image) {
  double sum = 0;
  for (int32_t row = 0; row < image.GetHeight(); ++row) {
    const uint8_t* r = image.GetBaseAddressOfPlane(0) + image.GetBytesPerRowOfPlane(0) * row;
    for (int32_t x = 0; x < image.GetWidth(); ++x) sum += r[x];
  }
  return sum / (double(image.GetWidth()) * image.GetHeight());
}

class VideoCaptureWaylandTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ok()) << server_.error();
    producer_ = std::make_unique<TestVideoProducer>(server_, 160, 90);
    ASSERT_TRUE(producer_->ok()) << producer_->error();
    screen_capture::SetCaptureBackend(screen_capture::CreateWaylandCaptureBackend(
        wayland::FakeRemoteDesktopSession::OfNode(producer_->node_id())));
  }
  void TearDown() override { screen_capture::SetCaptureBackend(nullptr); }

  PulseServer server_{{"capture_sink"}, {.kind = PulseServer::Kind::kPipeWire}};
  velmora::test::UsePipeWireOf env_{server_};
  std::unique_ptr<TestVideoProducer> producer_;
};

TEST_F(VideoCaptureWaylandTest, TheLastPictureRepeatsWhileTheCompositorSendsNothing) {
  VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  // White (luma 235) once the stream runs.
  ASSERT_TRUE(WaitUntil([&] {
    producer_->Send({.rgb = 0xffffff});
    return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk && MeanY(*image) > 230;
  }));
  const auto first_time = capture.handed_out_capture_time();
  // Nothing sent: every call still hands out the picture, the same one.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
    ASSERT_TRUE(image);
    EXPECT_NEAR(MeanY(*image), 235, 1);
    EXPECT_EQ(capture.handed_out_capture_time(), first_time);
  }
  // A change comes through at the next call.
  ASSERT_TRUE(producer_->Send({.rgb = 0x000000}));
  ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
  EXPECT_NEAR(MeanY(*image), 16, 1);
  EXPECT_GT(capture.handed_out_capture_time(), first_time);
}

TEST_F(VideoCaptureWaylandTest, AnEndedScreenCastIsALostDisplay) {
  VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    producer_->Send({.rgb = 0x808080});
    return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk;
  }));
  producer_.reset();
  EXPECT_TRUE(WaitUntil(
      [&] { return capture.Capture(&image) == VideoCaptureInterface::kCaptureNoDisplay; }, 10s));
}

}  // namespace
}  // namespace remoting
