// VideoCaptureSCK over the X11 backing on a private Xvfb: a test client
// draws numbered frames and colour patches; the capture hands out NV12
// pictures whose numbers increase and whose colours are BT.709 video range,
// grabbed when asked for, not on a timer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/screen_capture/frame_code.h"
#include "platform/screen_capture/grab_grid.h"
#include "platform/screen_capture/screen_capture.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// Last: Xlib defines macros that clash with other headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace remoting {
namespace {

using namespace std::chrono_literals;
using velmora::test::WaitUntil;
using velmora::test::XvfbDisplay;

struct Rgb {
  int r, g, b;
};
// Patches drawn below the code, each 160 px wide at y 200..360.
const Rgb kPatches[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128},
                        {255, 255, 255}, {0, 0, 0}, {40, 180, 220}};
constexpr int kPatchWidth = 160;
constexpr int kPatchTop = 200;
constexpr int kPatchHeight = 160;

// BT.709, video range.
void ExpectedYuv(const Rgb& c, double* y, double* cb, double* cr) {
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  *y = 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b);
  *cb = 128 + 224 * (-0.1146 * r - 0.3854 * g + 0.5 * b);
  *cr = 128 + 224 * (0.5 * r - 0.4542 * g - 0.0458 * b);
}

// A full-screen window that shows a frame number and the colour patches. It
// can also change the screen size through RandR, as a display settings tool
// does.
class TestClient {
 public:
  explicit TestClient(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    width_ = DisplayWidth(dpy_, screen);
    height_ = DisplayHeight(dpy_, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = Pixel({60, 60, 60});
    window_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, width_, height_, 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    gc_ = XCreateGC(dpy_, window_, 0, nullptr);
    XMapRaised(dpy_, window_);
    XWarpPointer(dpy_, None, window_, 0, 0, 0, 0, width_ / 2, height_ / 2);
    XSync(dpy_, False);
  }
  ~TestClient() {
    if (!dpy_) return;
    XFreeGC(dpy_, gc_);
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  void Draw(uint32_t number) {
    Fill({60, 60, 60}, 0, 0, width_, height_ / 8);
    for (const auto& cell : screen_capture::FrameCodeCells(number, width_)) {
      Fill(cell.white ? Rgb{255, 255, 255} : Rgb{0, 0, 0}, cell.x, cell.y, cell.size, cell.size);
    }
    int x = 0;
    for (const Rgb& c : kPatches) {
      Fill(c, x, kPatchTop, kPatchWidth, kPatchHeight);
      x += kPatchWidth;
    }
    XSync(dpy_, False);
  }
  // Switches the only output to a new mode of `width` x `height` (no larger
  // than the screen the server started with) and fits the window to it.
  bool SetScreenSize(int width, int height) {
    const Window root = DefaultRootWindow(dpy_);
    XRRScreenResources* res = XRRGetScreenResources(dpy_, root);
    if (!res || res->ncrtc < 1 || res->noutput < 1) return false;
    const RRCrtc crtc = res->crtcs[0];
    RROutput output = res->outputs[0];
    std::string name = std::to_string(width) + "x" + std::to_string(height);
    XRRModeInfo info{};
    info.width = width;
    info.height = height;
    info.dotClock = static_cast<unsigned long>(width) * height * 60;
    info.hTotal = width;
    info.vTotal = height;
    info.name = name.data();
    info.nameLength = static_cast<unsigned>(name.size());
    const RRMode mode = XRRCreateMode(dpy_, root, &info);
    XRRAddOutputMode(dpy_, output, mode);
    // The output goes off while the screen shrinks under it.
    XRRSetCrtcConfig(dpy_, res, crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
    XRRSetScreenSize(dpy_, root, width, height, width / 4, height / 4);
    XRRFreeScreenResources(res);
    res = XRRGetScreenResources(dpy_, root);
    const Status status =
        XRRSetCrtcConfig(dpy_, res, crtc, CurrentTime, 0, 0, mode, RR_Rotate_0, &output, 1);
    XRRFreeScreenResources(res);
    width_ = width;
    height_ = height;
    XResizeWindow(dpy_, window_, width, height);
    XSync(dpy_, False);
    return status == RRSetConfigSuccess;
  }
  void SetCursorHidden(bool hidden) {
    if (hidden) {
      char bits[1] = {0};
      Pixmap blank = XCreateBitmapFromData(dpy_, window_, bits, 1, 1);
      XColor black{};
      Cursor cursor = XCreatePixmapCursor(dpy_, blank, blank, &black, &black, 0, 0);
      XDefineCursor(dpy_, window_, cursor);
      XFreeCursor(dpy_, cursor);
      XFreePixmap(dpy_, blank);
    } else {
      Cursor cursor = XCreateFontCursor(dpy_, 68);  // XC_left_ptr
      XDefineCursor(dpy_, window_, cursor);
      XFreeCursor(dpy_, cursor);
    }
    XSync(dpy_, False);
  }

 private:
  unsigned long Pixel(const Rgb& c) const {
    return (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b;
  }
  void Fill(const Rgb& c, int x, int y, int w, int h) {
    XSetForeground(dpy_, gc_, Pixel(c));
    XFillRectangle(dpy_, window_, gc_, x, y, w, h);
  }

  ::Display* dpy_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0;
};

using CursorRecorder = remoting::testing::FakeCursorVisibilityObserver;

class ScopedDisplayEnv {
 public:
  explicit ScopedDisplayEnv(const std::optional<std::string>& display) {
    if (const char* old = getenv("DISPLAY")) old_ = old;
    if (display) {
      setenv("DISPLAY", display->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  ~ScopedDisplayEnv() {
    if (old_) {
      setenv("DISPLAY", old_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> old_;
};

std::optional<uint32_t> NumberOf(video_buffers::PixelBuffer* image) {
  return screen_capture::ReadFrameCode(image->GetBaseAddressOfPlane(0),
                                         image->GetBytesPerRowOfPlane(0), image->GetWidth(),
                                         image->GetHeight());
}

// Captures until a picture shows `number`.
bool CaptureNumber(VideoCaptureSCK& capture, uint32_t number, video_buffers::PixelBuffer** image) {
  return WaitUntil(
      [&] {
        return capture.Capture(image) == VideoCaptureInterface::kCaptureOk &&
               NumberOf(*image) == std::optional<uint32_t>(number);
      },
      10s);
}

double Mean(const uint8_t* plane, size_t stride, int x0, int y0, int w, int h, int step, int offset) {
  double sum = 0;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) sum += plane[y * stride + x * step + offset];
  }
  return sum / (w * h);
}

TEST(VideoCaptureX11Test, CapturesNumberedFramesInBt709VideoRange) {
  velmora::test::LogCapture log;
  XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  TestClient client(x.display());
  ASSERT_TRUE(client.ok());
  client.Draw(1);
  CursorRecorder cursor;
  VideoCaptureSCK capture(&cursor);

  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_TRUE(CaptureNumber(capture, 1, &image)) << log.Text();
  EXPECT_EQ(image->GetWidth(), 1920);
  EXPECT_EQ(image->GetHeight(), 1080);
  EXPECT_EQ(image->GetPixelFormat(), video_buffers::PixelFormat::kNV12);

  // Numbers increase as the client draws them.
  uint32_t last = 1;
  for (uint32_t n = 2; n <= 6; ++n) {
    client.Draw(n);
    ASSERT_TRUE(WaitUntil([&] {
      if (capture.Capture(&image) != VideoCaptureInterface::kCaptureOk) return false;
      const auto number = NumberOf(image);
      EXPECT_TRUE(number.has_value());
      EXPECT_GE(number.value_or(0), last);
      if (number) last = *number;
      return number == std::optional<uint32_t>(n);
    }, 10s));
  }

  // Colours: within 3 code values of BT.709 video range.
  const uint8_t* yp = image->GetBaseAddressOfPlane(0);
  const uint8_t* uv = image->GetBaseAddressOfPlane(1);
  const size_t ys = image->GetBytesPerRowOfPlane(0), uvs = image->GetBytesPerRowOfPlane(1);
  int x0 = 0;
  for (const Rgb& c : kPatches) {
    SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b);
    double ey, ecb, ecr;
    ExpectedYuv(c, &ey, &ecb, &ecr);
    const int cx = x0 + kPatchWidth / 2 - 16, cy = kPatchTop + kPatchHeight / 2 - 16;
    EXPECT_NEAR(Mean(yp, ys, cx, cy, 32, 32, 1, 0), ey, 3.0);
    EXPECT_NEAR(Mean(uv, uvs, cx / 2, cy / 2, 16, 16, 2, 0), ecb, 3.0);
    EXPECT_NEAR(Mean(uv, uvs, cx / 2, cy / 2, 16, 16, 2, 1), ecr, 3.0);
    x0 += kPatchWidth;
  }

  // A still screen is handed out again after the wait.
  std::this_thread::sleep_for(100ms);
  capture.Capture(&image);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_EQ(NumberOf(image), std::optional<uint32_t>(6));

  // The cursor report flips when the client hides and shows the cursor.
  client.SetCursorHidden(true);
  ASSERT_TRUE(WaitUntil([&] {
    capture.Capture(&image);
    return cursor.reports() == std::vector<bool>{false};
  }, 10s)) << cursor.reports().size();
  client.SetCursorHidden(false);
  ASSERT_TRUE(WaitUntil([&] {
    capture.Capture(&image);
    return cursor.reports() == std::vector<bool>{false, true};
  }, 10s));
}

TEST(VideoCaptureX11Test, AScreenSizeChangeRebuildsTheCaptureAndItGoesOnAtTheNewSize) {
  velmora::test::LogCapture log;
  XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  TestClient client(x.display());
  ASSERT_TRUE(client.ok());
  client.Draw(1);
  VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_TRUE(CaptureNumber(capture, 1, &image)) << log.Text();
  ASSERT_EQ(image->GetWidth(), 1920);

  ASSERT_TRUE(client.SetScreenSize(1280, 720));
  client.Draw(2);
  ASSERT_TRUE(WaitUntil([&] {
    return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk && image->GetWidth() == 1280 &&
           NumberOf(image) == std::optional<uint32_t>(2);
  }, 10s)) << log.Text();
  EXPECT_EQ(image->GetHeight(), 720);
  EXPECT_EQ(log.Count("Initializing capture"), 2);
  EXPECT_GE(log.Count("Releasing capture"), 2);
  // And it keeps delivering at that size.
  client.Draw(3);
  ASSERT_TRUE(CaptureNumber(capture, 3, &image));
  EXPECT_EQ(image->GetWidth(), 1280);
}

// The second screen of a desktop comes first: the capture grabs it, and
// tells its rectangle (where the injected pointer must go) before its first
// picture; once released, that none is captured.
TEST(VideoCaptureX11Test, TheObserverHearsTheRectangleTheCaptureGrabsUntilItStops) {
  velmora::test::LogCapture log;
  XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  ::Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  velmora::test::SetFirstMonitor(dpy, "VELMORA-RIGHT", 720, 0, 1200, 1080);

  CursorRecorder observer;
  VideoCaptureSCK capture(&observer);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk; }))
      << log.Text();
  EXPECT_EQ(image->GetWidth(), 1200);
  const DisplayRect grabbed{720, 0, 1200, 1080};
  EXPECT_EQ(observer.display_reports(), (std::vector<std::optional<DisplayRect>>{grabbed}));

  capture.Release();
  EXPECT_TRUE(WaitUntil([&] { return observer.display_reports().size() == 2; }));
  EXPECT_EQ(observer.display_reports(),
            (std::vector<std::optional<DisplayRect>>{grabbed, std::nullopt}));
  XCloseDisplay(dpy);
}

TEST(VideoCaptureX11Test, ARestartedDisplayRebuildsTheCaptureAtItsNewSize) {
  velmora::test::LogCapture log;
  XvfbDisplay::Options options;
  options.width = 1280;
  options.height = 720;
  options.display_number = 90 + velmora::test::FreePort() % 400;
  auto x = std::make_unique<XvfbDisplay>(options);
  ASSERT_TRUE(x->ok()) << x->error();
  const std::string name = x->display();
  ScopedDisplayEnv env(name);
  VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_TRUE(WaitUntil([&] { return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk; }));
  EXPECT_EQ(image->GetWidth(), 1280);

  x.reset();  // the display goes away under the running capture
  options.width = 1024;
  options.height = 768;
  x = std::make_unique<XvfbDisplay>(options);
  ASSERT_TRUE(x->ok()) << x->error();
  ASSERT_TRUE(WaitUntil([&] {
    return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk && image->GetWidth() == 1024;
  }, 20s)) << log.Text();
  EXPECT_EQ(image->GetHeight(), 768);
  EXPECT_GE(log.Count("Initializing capture"), 2);
}

// Keeps the screen images a stream delivers.
class ImageRecorder : public screen_capture::StreamOutput {
 public:
  void DidOutputSampleBuffer(screen_capture::Stream*, const screen_capture::SampleBuffer& s,
                             screen_capture::OutputType type) override {
    if (type != screen_capture::OutputType::kScreen || !s.GetImageBuffer()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    numbers_.push_back(NumberOf(s.GetImageBuffer()));
    times_.push_back(s.presentation_time());
  }
  std::vector<std::optional<uint32_t>> numbers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return numbers_;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::optional<uint32_t>> numbers_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

// Stands in for the X11 backing's screen reads: counts them, and fails the
// next ones when asked, as a refused read does (optionally withdrawing the
// request from inside the failing read, as a capture that stops asking
// would at that moment).
class ReadHook {
 public:
  screen_capture::ScreenReadHook hook() {
    return [this](const screen_capture::ScreenRead& read) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(std::chrono::steady_clock::now());
      }
      ++reads;
      if (failing > 0) {
        --failing;
        if (screen_capture::Stream* stream = cancel_on_failure.load()) stream->CancelFrameRequest();
        return false;
      }
      return read();
    };
  }
  std::atomic<int> reads{0};
  std::atomic<int> failing{0};
  std::atomic<screen_capture::Stream*> cancel_on_failure{nullptr};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> starts;  // of every read
};

// A stream of the X11 backing with the hook in front of its reads.
std::unique_ptr<screen_capture::Stream> HookedStream(ReadHook* hook) {
  screen_capture::StreamConfiguration config;
  config.width = 1920;
  config.height = 1080;
  return screen_capture::CreateX11CaptureBackend(hook->hook())
      ->CreateStream({{1, 1920, 1080}}, config);
}

TEST(VideoCaptureX11Test, TheScreenIsGrabbedOnlyWhenAskedAndShowsItsStateAtTheRequest) {
  XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  TestClient client(x.display());
  ASSERT_TRUE(client.ok());
  client.Draw(1);

  ReadHook hook;
  auto stream = HookedStream(&hook);
  ASSERT_TRUE(stream->GrabsOnDemand());
  ImageRecorder recorder;
  screen_capture::DispatchQueue queue("test.video");
  stream->AddStreamOutput(&recorder, screen_capture::OutputType::kScreen, &queue);
  stream->StartCapture(nullptr);
  using Numbers = std::vector<std::optional<uint32_t>>;

  // The first request is answered at once, with the screen as it is.
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() == 1; }));
  EXPECT_EQ(recorder.numbers(), (Numbers{1}));

  // Changes alone are not grabbed; a request after them gets the last one.
  for (uint32_t n = 2; n <= 20; ++n) client.Draw(n);
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() >= 2; }));
  EXPECT_EQ(recorder.numbers(), (Numbers{1, 20}));

  // With nothing changed a request waits for the next change, and one
  // picture answers it.
  stream->RequestFrame();
  client.Draw(21);
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() >= 3; }));
  // A withdrawn request is not answered by the next change: the next
  // picture is the next request's.
  stream->RequestFrame();
  stream->CancelFrameRequest();
  client.Draw(22);
  client.Draw(23);
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() >= 4; }));

  // Asked again at once, the stream grabs at the display's next refresh:
  // on its 60 Hz grid, but never within half a refresh of the start of the
  // read before (which a late request may have made late).
  client.Draw(24);
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() >= 5; }));
  stream->StopCapture(nullptr);
  const Numbers numbers = recorder.numbers();
  ASSERT_EQ(numbers.size(), 5u);
  EXPECT_EQ(numbers[2], std::optional<uint32_t>(21));
  EXPECT_EQ(numbers[3], std::optional<uint32_t>(23));
  EXPECT_EQ(numbers[4], std::optional<uint32_t>(24));
  ASSERT_EQ(hook.reads, 5);
  std::lock_guard<std::mutex> lock(hook.mutex);
  EXPECT_GE(hook.starts[4] - hook.starts[3], std::chrono::microseconds(16667) / 2);
}

// A read of the screen that fails (the X server refused it) leaves both the
// change and the request in place: the change is grabbed at a later refresh,
// even though the screen stays still after it. A request withdrawn while
// the read ran is not restored by its failure.
TEST(VideoCaptureX11Test, AFailedGrabLeavesTheChangeToBeGrabbedAgain) {
  XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  TestClient client(x.display());
  ASSERT_TRUE(client.ok());
  client.Draw(1);

  ReadHook hook;
  auto stream = HookedStream(&hook);
  ImageRecorder recorder;
  screen_capture::DispatchQueue queue("test.video");
  stream->AddStreamOutput(&recorder, screen_capture::OutputType::kScreen, &queue);
  stream->StartCapture(nullptr);
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() == 1; }));

  client.Draw(2);
  hook.failing = 2;
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() >= 2; }));
  EXPECT_EQ(recorder.numbers()[1], std::optional<uint32_t>(2));
  EXPECT_EQ(hook.reads, 4) << "two failed reads, then the one that succeeded";

  // Withdrawn during a failing read: nothing is read until the next request.
  client.Draw(3);
  hook.cancel_on_failure = stream.get();
  hook.failing = 1;
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return hook.reads == 5; }));
  EXPECT_FALSE(WaitUntil([&] { return hook.reads > 5; }, 300ms))
      << "a failed read restored a withdrawn request";
  stream->RequestFrame();
  ASSERT_TRUE(WaitUntil([&] { return recorder.numbers().size() >= 3; }));
  stream->StopCapture(nullptr);
  EXPECT_EQ(recorder.numbers()[2], std::optional<uint32_t>(3));
  EXPECT_EQ(hook.reads, 6);
}

// Reads keep to the display's 60 Hz grid when each costs up to a refresh;
// longer ones follow each other at once. Simulated reads of a fixed cost,
// each started as soon as the grid allows, over one second.
TEST(GrabGridTest, ReadsUpToARefreshLongKeepSixtyAHertz) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kRefresh = std::chrono::microseconds(16667);
  const std::pair<std::chrono::microseconds, int> cases[] = {
      {2ms, 60}, {8ms, 60}, {12ms, 60}, {16ms, 60}, {20ms, 50}, {40ms, 25}};
  for (const auto& [cost, per_second] : cases) {
    SCOPED_TRACE(cost.count());
    const Clock::time_point begin{};
    Clock::time_point now = begin, due = begin;
    int reads = 0;
    while (true) {
      const Clock::time_point start = std::max(now, due);
      if (start - begin >= 1s) break;
      ++reads;
      now = start + cost;
      due = screen_capture::NextGrabTime(due, start, kRefresh);
    }
    EXPECT_NEAR(reads, per_second, 1);
  }
  // A late read keeps the grid but leaves half a refresh after its start;
  // after a pause the grid starts anew.
  const Clock::time_point due{};
  EXPECT_EQ(screen_capture::NextGrabTime(due, due + 2ms, kRefresh), due + kRefresh);
  EXPECT_EQ(screen_capture::NextGrabTime(due, due + 10ms, kRefresh),
            due + 10ms + Clock::duration(kRefresh) / 2);
  EXPECT_EQ(screen_capture::NextGrabTime(due, due + 30ms, kRefresh), due + 30ms + kRefresh);
}

TEST(VideoCaptureX11Test, EachCaptureHandsOutTheScreenAsItIsWhenCalled) {
  XvfbDisplay x;
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  TestClient client(x.display());
  ASSERT_TRUE(client.ok());
  client.Draw(1);
  VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  // The calls that waited for the first picture count as the call before
  // the loop's first.
  auto previous_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(CaptureNumber(capture, 1, &image));
  // No picture of an earlier screen is left waiting to be handed out: every
  // new picture a call hands out was read during that call, or (on a busy
  // machine, where a grab can outlast a call's wait) during the call before,
  // and the number drawn shows up without an older one after it.
  for (uint32_t n = 2; n <= 8; ++n) {
    client.Draw(n);
    bool shown = false;
    for (int call = 0; call < 100 && !shown; ++call) {
      const auto start = std::chrono::steady_clock::now();
      const auto previous = capture.handed_out_capture_time();
      ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
      const auto read = capture.handed_out_capture_time();
      if (read != previous) {
        EXPECT_GE(read, previous_start) << "a picture older than the last call, number " << n;
      }
      previous_start = start;
      const auto number = NumberOf(image);
      ASSERT_TRUE(number == std::optional<uint32_t>(n) || number == std::optional<uint32_t>(n - 1))
          << "drawn " << n << ", handed out " << number.value_or(0);
      shown = number == std::optional<uint32_t>(n);
    }
    EXPECT_TRUE(shown) << n;
  }
}

TEST(VideoCaptureX11Test, NoDisplayAndARefusedGrabGiveTheirStatuses) {
  velmora::test::LogCapture log;
  {
    ScopedDisplayEnv env(std::nullopt);
    VideoCaptureSCK capture(nullptr);
    video_buffers::PixelBuffer* image = nullptr;
    EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureNoDisplay);
    EXPECT_TRUE(log.Contains("No display found"));
  }
  {
    ScopedDisplayEnv env(std::string(":4093"));  // nothing listens there
    VideoCaptureSCK capture(nullptr);
    video_buffers::PixelBuffer* image = nullptr;
    EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureNoDisplay);
  }
  XvfbDisplay::Options options;
  options.width = 640;
  options.height = 480;
  options.extra_args = {"-extension", "MIT-SHM"};
  XvfbDisplay x(options);
  ASSERT_TRUE(x.ok()) << x.error();
  ScopedDisplayEnv env(x.display());
  VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureDenied);
  EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureDenied);
  EXPECT_TRUE(log.Contains("SC error domain=X11CaptureErrorDomain code=-3801 msg=The X server "
                           "refuses shared-memory screen grabs (no MIT-SHM)"))
      << log.Text();
}

}  // namespace
}  // namespace remoting
