#include "platform/screen_capture/screen_capture_wayland.h"
#include "platform/wayland/fake_remote_desktop_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/wayland/remote_desktop_session.h"
#include "tests/support/pipewire/test_video_producer.h"
#include "tests/support/pipewire/test_video_source.h"
#include "tests/support/wayland/headless_compositor.h"

namespace screen_capture {
namespace {

using namespace std::chrono_literals;

using velmora::test::PulseServer;
using velmora::test::TestVideoProducer;
using velmora::test::TestVideoSource;

// Of each delivered picture: its size, the mean of its Y, U and V planes
// and how far any sample is from them, its cursor state and rectangle.
struct Delivered {
  int32_t width = 0, height = 0;
  double y = 0, u = 0, v = 0;
  double spread = 0;
  bool cursor_visible = true;
  std::optional<ScreenRect> rect;
};

class Collector : public StreamOutput {
 public:
  void DidOutputSampleBuffer(Stream*, const SampleBuffer& sample, OutputType type) override {
    const video_buffers::PixelBuffer* image = sample.GetImageBuffer();
    if (type != OutputType::kScreen || !image) return;
    Delivered d{image->GetWidth(), image->GetHeight()};
    d.cursor_visible = sample.cursor_visible();
    d.rect = sample.screen_rect();
    double* means[3] = {&d.y, &d.u, &d.v};
    std::vector<uint8_t> samples[3];
    for (size_t plane = 0; plane < 2; ++plane) {
      const uint8_t* base = image->GetBaseAddressOfPlane(plane);
      const int32_t w = plane == 0 ? image->GetWidth() : image->GetWidthOfPlane(1) * 2;
      for (int32_t row = 0; row < image->GetHeightOfPlane(plane); ++row) {
        const uint8_t* r = base + image->GetBytesPerRowOfPlane(plane) * row;
        for (int32_t x = 0; x < w; ++x) samples[plane == 0 ? 0 : 1 + x % 2].push_back(r[x]);
      }
    }
    for (int c = 0; c < 3; ++c) {
      double sum = 0;
      for (uint8_t s : samples[c]) sum += s;
      *means[c] = sum / samples[c].size();
      for (uint8_t s : samples[c]) d.spread = std::max(d.spread, std::abs(s - *means[c]));
    }
    std::lock_guard<std::mutex> lock(lock_);
    delivered_.push_back(d);
    changed_.notify_all();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, [&] { return delivered_.size() >= count; });
  }
  std::vector<Delivered> Taken() {
    std::lock_guard<std::mutex> lock(lock_);
    return delivered_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Delivered> delivered_;
};

// BT.709 in video range, as the converter computes it.
struct Yuv {
  double y, u, v;
};
Yuv Expected(uint32_t rgb) {
  const double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * ey / 255, 128 + 224 * (b - ey) / 1.8556 / 255,
          128 + 224 * (r - ey) / 1.5748 / 255};
}

std::optional<ShareableContent> Content(CaptureBackend& backend) {
  std::promise<std::optional<ShareableContent>> answer;
  backend.GetShareableContent(
      [&](const std::optional<ShareableContent>& content, const std::optional<Error>&) {
        answer.set_value(content);
      });
  return answer.get_future().get();
}

// A started stream of the backend's display at `width` x `height` (0: the
// display's size), delivering to `collector`.
struct RunningStream {
  RunningStream(CaptureBackend& backend, const Display& display, int32_t width, int32_t height,
                Collector* collector) {
    StreamConfiguration config;
    config.width = width ? width : display.width;
    config.height = height ? height : display.height;
    stream = backend.CreateStream(ContentFilter{display}, config);
    stream->AddStreamOutput(collector, OutputType::kScreen, &queue);
    std::promise<std::optional<Error>> started;
    stream->StartCapture([&](const std::optional<Error>& error) { started.set_value(error); });
    error = started.get_future().get();
  }
  ~RunningStream() { stream.reset(); }
  DispatchQueue queue{"test.video"};
  std::unique_ptr<Stream> stream;
  std::optional<Error> error;
};

class WaylandCaptureTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PulseServer({"capture_test_sink"}, {.kind = PulseServer::Kind::kPipeWire});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }
  static PulseServer* server_;
  velmora::test::UsePipeWireOf env_{*server_};
};
PulseServer* WaylandCaptureTest::server_ = nullptr;

// One display of the stream's size; pictures in NV12 of the colour the
// compositor showed, whole, at the display's size and scaled, in the byte
// orders a compositor sends, each naming the stream's rectangle.
TEST_F(WaylandCaptureTest, DeliversTheScreenCastInNv12) {
  struct Case {
    const char* format;
    int32_t out_width, out_height;
    double tolerance;
  } const cases[] = {{"BGRx", 0, 0, 1.0}, {"RGBx", 0, 0, 1.0}, {"xRGB", 0, 0, 1.0},
                     {"BGRx", 160, 90, 2.5}, {"RGBA", 160, 90, 2.5}};
  const uint32_t color = 0x2080e0;
  const Yuv want = Expected(color);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " to " << c.out_width);
    TestVideoSource source(*server_, {.caps = {std::string("video/x-raw,format=") + c.format +
                                               ",width=320,height=180,framerate=30/1"},
                                      .color = 0xff000000 | color});
    ASSERT_TRUE(source.ok()) << source.error();
    auto backend = CreateWaylandCaptureBackend(wayland::FakeRemoteDesktopSession::OfNode(source.node_id()));
    const auto content = Content(*backend);
    ASSERT_TRUE(content && content->displays.size() == 1);
    const Display display = content->displays[0];
    EXPECT_EQ(display.width, 320);
    EXPECT_EQ(display.height, 180);
    Collector collector;
    RunningStream running(*backend, display, c.out_width, c.out_height, &collector);
    ASSERT_FALSE(running.error) << running.error->description;
    for (size_t n = 1; n <= 2; ++n) {
      running.stream->RequestFrame();
      ASSERT_TRUE(collector.WaitFor(n));
    }
    for (const Delivered& d : collector.Taken()) {
      EXPECT_EQ(d.width, c.out_width ? c.out_width : 320);
      EXPECT_EQ(d.height, c.out_height ? c.out_height : 180);
      EXPECT_NEAR(d.y, want.y, c.tolerance);
      EXPECT_NEAR(d.u, want.u, c.tolerance);
      EXPECT_NEAR(d.v, want.v, c.tolerance);
      EXPECT_LE(d.spread, 1.0) << "not one colour";
      EXPECT_EQ(d.rect, (ScreenRect{0, 0, 320, 180}));
    }
  }
}

// On demand: the picture at hand answers the first request at once; with
// nothing new a request waits for the next picture; a picture sent with no
// request waiting answers the next one; the cursor hiding brings the held
// picture again with the cursor state.
TEST_F(WaylandCaptureTest, GrabsOnDemandFromTheNewestPicture) {
  TestVideoProducer producer(*server_, 64, 48);
  ASSERT_TRUE(producer.ok()) << producer.error();
  auto backend = CreateWaylandCaptureBackend(wayland::FakeRemoteDesktopSession::OfNode(producer.node_id()));
  const auto content = Content(*backend);
  ASSERT_TRUE(content && content->displays.size() == 1);
  ASSERT_TRUE(velmora::test::WaitUntil([&] { return producer.Send({.rgb = 0x102030}); }));
  Collector collector;
  RunningStream running(*backend, content->displays[0], 0, 0, &collector);
  ASSERT_FALSE(running.error) << running.error->description;
  Stream& stream = *running.stream;
  ASSERT_TRUE(stream.GrabsOnDemand());

  stream.RequestFrame();
  ASSERT_TRUE(collector.WaitFor(1)) << "the held picture did not answer";
  stream.RequestFrame();
  EXPECT_FALSE(collector.WaitFor(2, 300ms)) << "a request was answered with nothing new";
  ASSERT_TRUE(producer.Send({.rgb = 0xe0e0e0}));
  ASSERT_TRUE(collector.WaitFor(2)) << "the next picture did not answer the waiting request";

  // Sent with no request waiting: delivered only when asked.
  ASSERT_TRUE(producer.Send({.rgb = 0x000000}));
  EXPECT_FALSE(collector.WaitFor(3, 300ms));
  stream.RequestFrame();
  ASSERT_TRUE(collector.WaitFor(3));

  // The cursor hides (metadata only): a waiting request gets the picture again.
  stream.RequestFrame();
  ASSERT_TRUE(producer.Send({.no_picture = true, .cursor = TestVideoProducer::Cursor{3, 3, false}}));
  ASSERT_TRUE(collector.WaitFor(4)) << "the cursor change brought no picture";

  const auto taken = collector.Taken();
  EXPECT_NEAR(taken[0].y, Expected(0x102030).y, 1.0);
  EXPECT_NEAR(taken[1].y, Expected(0xe0e0e0).y, 1.0);
  EXPECT_NEAR(taken[2].y, Expected(0x000000).y, 1.0);
  EXPECT_NEAR(taken[3].y, Expected(0x000000).y, 1.0);
  EXPECT_TRUE(taken[2].cursor_visible);
  EXPECT_FALSE(taken[3].cursor_visible);
}

// On a monitor scaled by 2 (the compositor's pictures twice its logical
// size), the display and the pictures' rectangle are in the pictures'
// pixels, at twice the monitor's logical position; input is told the size.
TEST_F(WaylandCaptureTest, OnAScaledMonitorTheRectangleIsInThePicturesPixels) {
  TestVideoProducer producer(*server_, 320, 180);
  ASSERT_TRUE(producer.ok()) << producer.error();
  auto session = std::make_shared<wayland::FakeRemoteDesktopSession>(
      wayland::StreamInfo{producer.node_id(), -1, 640, 90, 160, 90});
  auto backend = CreateWaylandCaptureBackend(session);
  const auto content = Content(*backend);
  ASSERT_TRUE(content && content->displays.size() == 1);
  EXPECT_EQ(content->displays[0].width, 320);
  EXPECT_EQ(content->displays[0].height, 180);
  EXPECT_EQ(session->picture_size(), std::make_pair(320, 180));
  Collector collector;
  RunningStream running(*backend, content->displays[0], 0, 0, &collector);
  ASSERT_FALSE(running.error) << running.error->description;
  running.stream->RequestFrame();
  ASSERT_TRUE(velmora::test::WaitUntil([&] {
    producer.Send({.rgb = 0x808080});
    return collector.WaitFor(1, 50ms);
  }));
  EXPECT_EQ(collector.Taken()[0].rect, (ScreenRect{1280, 180, 320, 180}));
}

// A size change and the stream's end are display reconfigurations; after
// the change the content has the new size and a new stream delivers it,
// after the end there is no display.
TEST_F(WaylandCaptureTest, SizeChangeAndEndReconfigureTheDisplay) {
  auto producer = std::make_unique<TestVideoProducer>(*server_, 320, 240);
  ASSERT_TRUE(producer->ok()) << producer->error();
  auto backend = CreateWaylandCaptureBackend(wayland::FakeRemoteDesktopSession::OfNode(producer->node_id()));
  std::mutex lock;
  std::condition_variable changed;
  int reconfigurations = 0;
  const int id = RegisterDisplayReconfigurationCallback([&](uint32_t, uint32_t flags) {
    std::lock_guard<std::mutex> l(lock);
    if (flags & kDisplaySetModeFlag) ++reconfigurations;
    changed.notify_all();
  });
  const auto wait_reconfigurations = [&](int n) {
    std::unique_lock<std::mutex> l(lock);
    return changed.wait_for(l, 10s, [&] { return reconfigurations >= n; });
  };
  auto content = Content(*backend);
  ASSERT_TRUE(content && content->displays.size() == 1);
  EXPECT_EQ(content->displays[0].width, 320);

  producer->Resize(640, 360);
  EXPECT_TRUE(wait_reconfigurations(1)) << "the size change went unreported";
  content = Content(*backend);
  ASSERT_TRUE(content && content->displays.size() == 1);
  EXPECT_EQ(content->displays[0].width, 640);
  EXPECT_EQ(content->displays[0].height, 360);
  {
    Collector collector;
    RunningStream running(*backend, content->displays[0], 0, 0, &collector);
    ASSERT_FALSE(running.error) << running.error->description;
    running.stream->RequestFrame();
    ASSERT_TRUE(velmora::test::WaitUntil([&] {
      producer->Send({.rgb = 0x808080});
      return collector.WaitFor(1, 50ms);
    }));
    EXPECT_EQ(collector.Taken()[0].width, 640);
  }

  producer.reset();
  EXPECT_TRUE(wait_reconfigurations(2)) << "the end went unreported";
  content = Content(*backend);
  ASSERT_TRUE(content);
  EXPECT_TRUE(content->displays.empty());
  RemoveDisplayReconfigurationCallback(id);
}

// Ending a capture while pictures pour in and requests keep coming: the
// stream stopped and the backing let go, or the compositor dropping the
// session (its node goes) first. Nothing is delivered once the stream is
// gone, and the end comes without a crash, each way a few times.
TEST_F(WaylandCaptureTest, EndsWhilePicturesArriveAndWhenTheCompositorDropsTheSession) {
  for (int round = 0; round < 12; ++round) {
    const bool compositor_drops = round % 2 == 1;
    SCOPED_TRACE(compositor_drops ? "the compositor drops the session" : "the capture ends");
    auto producer = std::make_unique<TestVideoProducer>(*server_, 160, 90);
    ASSERT_TRUE(producer->ok()) << producer->error();
    std::mutex producer_lock;
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      for (uint32_t n = 0; sending; ++n) {
        {
          std::lock_guard<std::mutex> lock(producer_lock);
          if (producer && producer->Send({.rgb = n * 0x010101})) continue;
        }
        std::this_thread::sleep_for(200us);
      }
    });
    auto backend = CreateWaylandCaptureBackend(
        wayland::FakeRemoteDesktopSession::OfNode(producer->node_id()));
    const auto content = Content(*backend);
    ASSERT_TRUE(content && content->displays.size() == 1);
    Collector collector;
    auto running = std::make_unique<RunningStream>(*backend, content->displays[0], 0, 0, &collector);
    ASSERT_FALSE(running->error) << running->error->description;
    std::atomic<bool> requesting{true};
    std::thread requester([&, stream = running->stream.get()] {
      while (requesting) {
        stream->RequestFrame();
        std::this_thread::sleep_for(1ms);
      }
    });
    EXPECT_TRUE(collector.WaitFor(5)) << "no pictures";
    if (compositor_drops) {
      std::lock_guard<std::mutex> lock(producer_lock);
      producer.reset();
    }
    requesting = false;
    requester.join();
    running->stream->StopCapture(nullptr);
    // What the stream posted before it stopped is delivered first.
    std::promise<void> drained;
    running->queue.Async([&] { drained.set_value(); });
    drained.get_future().wait();
    const size_t delivered = collector.Taken().size();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(collector.Taken().size(), delivered) << "a picture came after the stream stopped";
    running.reset();
    backend.reset();
    sending = false;
    sender.join();
  }
}

// On GNOME's headless compositor: a full-screen window of one colour, drawn
// by a Wayland client, arrives whole through the session's screen cast.
TEST(WaylandCaptureOnGnomeTest, AWindowOnTheCompositorArrivesWhole) {
  velmora::test::SavedEnvironment saved{"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY",
                                        "XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR",
                                        "XDG_SESSION_TYPE", "DISPLAY", "PIPEWIRE_REMOTE"};
  velmora::test::HeadlessCompositor compositor({.width = 640, .height = 360});
  ASSERT_TRUE(compositor.ok()) << compositor.error();
  compositor.UseInThisProcess();
  std::string error;
  std::shared_ptr<wayland::RemoteDesktopSession> session =
      wayland::CreateGnomeSession(wayland::SessionOptions{}, &error);
  ASSERT_TRUE(session) << error << compositor.LogText();
  auto backend = CreateWaylandCaptureBackend(session);
  const auto content = Content(*backend);
  ASSERT_TRUE(content && content->displays.size() == 1) << compositor.LogText();
  EXPECT_EQ(content->displays[0].width, 640);
  EXPECT_EQ(content->displays[0].height, 360);

  const uint32_t color = 0x30a050;
  char caps_color[16];
  std::snprintf(caps_color, sizeof(caps_color), "0xff%06x", color);
  velmora::test::TempDir dir;
  velmora::test::Subprocess::Options painter;
  painter.argv = {"gst-launch-1.0", "-q", "videotestsrc", "pattern=solid-color",
                  std::string("foreground-color=") + caps_color, "!",
                  "video/x-raw,width=640,height=360,framerate=10/1", "!", "waylandsink",
                  "fullscreen=true"};
  painter.env = compositor.Env();
  painter.stdout_path = dir.File("out");
  painter.stderr_path = dir.File("err");
  painter.pipe_stdin = false;
  velmora::test::Subprocess window(painter);

  Collector collector;
  RunningStream running(*backend, content->displays[0], 0, 0, &collector);
  ASSERT_FALSE(running.error) << running.error->description;
  const Yuv want = Expected(color);
  const auto shows_window = [&](const Delivered& d) {
    return std::abs(d.y - want.y) <= 1.0 && std::abs(d.u - want.u) <= 1.0 &&
           std::abs(d.v - want.v) <= 1.0;
  };
  // The desktop shows first; the window once it is mapped.
  const bool shown = velmora::test::WaitUntil(
      [&] {
        running.stream->RequestFrame();
        if (!collector.WaitFor(1, 100ms)) return false;
        const auto taken = collector.Taken();
        return shows_window(taken.back());
      },
      20s);
  ASSERT_TRUE(shown) << "the window never showed; " << collector.Taken().size()
                     << " pictures; " << velmora::test::ReadFile(dir.File("err"))
                     << compositor.LogText();
  const Delivered last = collector.Taken().back();
  EXPECT_EQ(last.width, 640);
  EXPECT_EQ(last.height, 360);
  EXPECT_LE(last.spread, 1.0) << "part of the picture is not the window";
  EXPECT_EQ(last.rect, (ScreenRect{0, 0, 640, 360}));
}

}  // namespace
}  // namespace screen_capture
