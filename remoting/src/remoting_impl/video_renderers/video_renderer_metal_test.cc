// The renderer's placement rules, and the renderer on a real GL context on
// a private X display: known NV12 pictures are drawn and read back.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/window_x11/window.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

#include <chrono>
#include <thread>

namespace remoting {
namespace {

TEST(VideoRendererPlacementTest, LetterBoxAndStretch) {
  struct Case {
    double w, h, view_w, view_h;
    bool letter_box;
    float sx, sy;
    int32_t x, y, width, height;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 1600, 1200, true, 1.0f, 0.75f, 0, 150, 1600, 900},
      {1280, 1024, 1920, 1080, true, 0.703125f, 1.0f, 285, 0, 1350, 1080},
      {1920, 1080, 1920, 1080, true, 1.0f, 1.0f, 0, 0, 1920, 1080},
      {1280, 1024, 1920, 1080, false, 1.0f, 1.0f, 0, 0, 1920, 1080},
      {640, 480, 1001.5, 333.7, false, 1.0f, 1.0f, 0, 0, 1001, 333},
  };
  for (const Case& c : cases) {
    const auto p = VideoRendererMetal::ComputePlacement(c.w, c.h, c.view_w, c.view_h, c.letter_box);
    EXPECT_FLOAT_EQ(p.scale_x, c.sx) << c.w << "x" << c.h << " in " << c.view_w;
    EXPECT_FLOAT_EQ(p.scale_y, c.sy) << c.w << "x" << c.h << " in " << c.view_w;
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
  }
}

// Keeps the layer's geometry in step with the view, as the session view does.
class TestView : public window_x11::View {
 public:
  void Layout() override {
    window_x11::OpenGLLayer* gl = layer();
    if (!gl) return;
    const window_x11::Rect rect = bounds();
    gl->set_frame(rect);
    gl->set_drawable_size(rect.size);
  }
};

struct Report {
  int32_t x, y, width, height, video_width, video_height;
  bool operator==(const Report&) const = default;
};

struct RecordingObserver : VideoRendererInterface::VideoViewportObserver {
  void OnVideoViewportChanged(int32_t x, int32_t y, int32_t w, int32_t h, int32_t vw,
                              int32_t vh) override {
    reports.push_back({x, y, w, h, vw, vh});
  }
  std::vector<Report> reports;
};

// Top half (Y 81, Cb 90, Cr 240) and bottom half (Y 41, Cb 240, Cr 110): a
// red and a blue in BT.709 video range. The width is not a multiple of the
// buffer's row alignment, so row strides matter. NV12, or I420 as the
// software decoders hand it out.
std::unique_ptr<VideoResourcePixelBuffer> TwoColourPicture(
    int w, int h, video_buffers::PixelFormat format = video_buffers::PixelFormat::kNV12) {
  auto pb = video_buffers::PixelBufferRef::Adopt(video_buffers::PixelBuffer::Create(w, h, format));
  const bool i420 = format == video_buffers::PixelFormat::kI420;
  for (int r = 0; r < h; ++r) {
    uint8_t* y = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
    for (int c = 0; c < w; ++c) y[c] = r < h / 2 ? 81 : 41;
  }
  for (int r = 0; r < pb->GetHeightOfPlane(1); ++r) {
    uint8_t* cb = pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1);
    uint8_t* cr = i420 ? pb->GetBaseAddressOfPlane(2) + r * pb->GetBytesPerRowOfPlane(2) : cb + 1;
    const int step = i420 ? 1 : 2;
    for (int c = 0; c < pb->GetWidthOfPlane(1); ++c) {
      const bool top = r < pb->GetHeightOfPlane(1) / 2;
      cb[step * c] = top ? 90 : 240;
      cr[step * c] = top ? 240 : 110;
    }
  }
  return std::make_unique<VideoResourcePixelBuffer>(std::move(pb), 0, 0);
}

// Expected colour of a video-range sample, by the BT.709 equations.
std::array<int, 3> Rgb(int y8, int cb8, int cr8) {
  const double y = y8 / 255.0 - 16.0 / 255.0, u = cb8 / 255.0 - 0.5, v = cr8 / 255.0 - 0.5;
  auto clamp = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return {clamp(1.164 * y + 1.793 * v), clamp(1.164 * y - 0.213 * u - 0.533 * v),
          clamp(1.164 * y + 2.112 * u)};
}

// Each case runs on both drawing paths: OpenGL, and the X put of pictures
// converted on the CPU (what a machine without a GPU uses).
class VideoRendererGlTest : public ::testing::TestWithParam<const char*> {
 protected:
  // One display for the whole process: the window system connects once.
  static void SetUpTestSuite() {
    xvfb_ = new velmora::test::XvfbDisplay();
    if (xvfb_->ok()) setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    // "nogl": a window made without OpenGL, as the viewer makes on an X
    // server without direct rendering.
    const bool no_gl = std::string(GetParam()) == "nogl";
    if (!no_gl) setenv("VELMORA_VIEWER_DRAW", GetParam(), 1);
    window_x11::SetWindowsUseOpenGL(!no_gl);
    window_ = std::make_unique<window_x11::Window>(window_x11::Rect{{0, 0}, {320, 240}},
                                               window_x11::kWindowStyleTitled,
                                               window_x11::BackingStoreType::kBuffered, false);
    window_x11::SetWindowsUseOpenGL(true);
    view_ = std::make_shared<TestView>();
    view_->SetWantsLayer(true);
    window_->SetContentView(view_);
    window_->SetTitle(kTitle);
    window_->MakeKeyAndOrderFront();
    ASSERT_TRUE(view_->layer() && (no_gl ? view_->layer()->without_opengl() : view_->layer()->valid()))
        << "no GL context";
    // Frames presented before the window is on the screen are lost.
    for (int i = 0; i < 100; ++i) {
      SDL_PumpEvents();
      auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
      if (info && info->mapped) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  void TearDown() override {
    renderer_.reset();
    if (window_) window_->Close();
    unsetenv("VELMORA_VIEWER_DRAW");
  }
  bool put_path() const { return std::string(GetParam()) != "gl"; }
  // Pictures made ready to draw: two plane uploads each on the GL path,
  // one conversion on the put path.
  uint64_t Prepared() const {
    return put_path() ? renderer_->conversions_for_testing() : renderer_->uploads_for_testing() / 2;
  }

  static constexpr char kTitle[] = "Renderer test";

  // Pixel (x, y) of the window as shown, y counted from the top.
  std::array<int, 3> Pixel(int x, int y) { return shot_.At(x, y); }
  // Draws, then reads the window back from the screen. The X server shows
  // the frame a moment after the swap: the read is repeated until the
  // picture stops changing.
  void Present() {
    renderer_->DrawOnMain();
    // The window system's connection sends the frame when it is next used,
    // as the main loop does after every task.
    SDL_PumpEvents();
    std::optional<velmora::test::Screenshot> previous;
    for (int attempt = 0; attempt < 50; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      auto shot = velmora::test::CaptureXWindow(xvfb_->display(), kTitle);
      ASSERT_TRUE(shot);
      if (previous && previous->rgb == shot->rgb) break;
      previous = std::move(shot);
    }
    ASSERT_TRUE(previous);
    shot_ = *previous;
    ASSERT_EQ(shot_.width, 320);
    ASSERT_EQ(shot_.height, 240);
  }

  static velmora::test::XvfbDisplay* xvfb_;  // lives as long as the process
  std::unique_ptr<window_x11::Window> window_;
  std::shared_ptr<TestView> view_;
  std::unique_ptr<VideoRendererMetal> renderer_ = std::make_unique<VideoRendererMetal>();
  velmora::test::Screenshot shot_;
};

velmora::test::XvfbDisplay* VideoRendererGlTest::xvfb_ = nullptr;

// Colour tolerance per channel: linear filtering and 8-bit rounding.
constexpr int kTolerance = 3;

void ExpectNear(const std::array<int, 3>& got, const std::array<int, 3>& want, const char* where) {
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], kTolerance) << where << " channel " << c;
}

TEST_P(VideoRendererGlTest, DrawsLetterBoxedPictureAndClearsBeforeTheFirst) {
  velmora::test::LogCapture log;
  ASSERT_TRUE(renderer_->Init(view_.get()));
  EXPECT_TRUE(log.Has("Layer set"));
  EXPECT_NE(renderer_->GetDevice(), nullptr);
  EXPECT_EQ(renderer_->drawing_path(), put_path()
                                           ? VideoRendererMetal::DrawingPath::kSharedMemoryPut
                                           : VideoRendererMetal::DrawingPath::kOpenGL);
  EXPECT_TRUE(log.HasPrefix("Drawing path: "));

  // Stale content in the window, then a redraw before any picture.
  view_->layer()->MakeCurrent();
  glClearColor(1, 1, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  view_->layer()->Present();
  Present();
  for (auto [x, y] : {std::pair{0, 0}, {160, 120}, {319, 239}}) {
    ExpectNear(Pixel(x, y), {0, 0, 0}, "before the first picture");
  }

  // 60x30 (a = 2) in 320x240 (b = 4/3): viewport (0, 40, 320, 160).
  RecordingObserver observer;
  auto picture = TwoColourPicture(60, 30);
  renderer_->Draw(picture.get());
  picture.reset();  // the renderer keeps its own reference
  Present();
  EXPECT_TRUE(observer.reports.empty());
  ExpectNear(Pixel(160, 10), {0, 0, 0}, "top bar");
  ExpectNear(Pixel(160, 230), {0, 0, 0}, "bottom bar");
  ExpectNear(Pixel(10, 60), Rgb(81, 90, 240), "top half");
  ExpectNear(Pixel(310, 180), Rgb(41, 240, 110), "bottom half");

  renderer_->SetVideoViewportObserver(&observer);
  Present();
  Present();
  ASSERT_EQ(observer.reports, (std::vector<Report>{{0, 40, 320, 160, 60, 30}}));

  // A new picture size is reported even with an unchanged viewport.
  auto larger = TwoColourPicture(120, 60);
  renderer_->Draw(larger.get());
  Present();
  ASSERT_EQ(observer.reports.size(), 2u);
  EXPECT_EQ(observer.reports[1], (Report{0, 40, 320, 160, 120, 60}));

  // A new observer in its place (a new input handler) hears the rectangle
  // at the next redraw, although nothing changed.
  RecordingObserver next;
  renderer_->SetVideoViewportObserver(&next);
  Present();
  EXPECT_EQ(next.reports, (std::vector<Report>{{0, 40, 320, 160, 120, 60}}));
  renderer_->SetVideoViewportObserver(&observer);
  Present();
  ASSERT_EQ(observer.reports.size(), 3u);

  // Stretched, the picture covers the view.
  UserConfig stretch;
  stretch.letter_box_enabled = false;
  renderer_->OnUserConfigChanged(stretch);
  Present();
  ExpectNear(Pixel(160, 2), Rgb(81, 90, 240), "stretched top");
  ExpectNear(Pixel(160, 237), Rgb(41, 240, 110), "stretched bottom");
  EXPECT_EQ(observer.reports.back(), (Report{0, 0, 320, 240, 120, 60}));

  // The software decoders' three-plane pictures draw the same.
  auto planar = TwoColourPicture(120, 60, video_buffers::PixelFormat::kI420);
  renderer_->Draw(planar.get());
  Present();
  ExpectNear(Pixel(160, 2), Rgb(81, 90, 240), "I420 top");
  ExpectNear(Pixel(160, 237), Rgb(41, 240, 110), "I420 bottom");
}

TEST_P(VideoRendererGlTest, EachPictureIsUploadedOnceAndRedrawsShowItWithoutUploading) {
  ASSERT_TRUE(renderer_->Init(view_.get()));
  UserConfig stretch;
  stretch.letter_box_enabled = false;
  renderer_->OnUserConfigChanged(stretch);
  auto picture = TwoColourPicture(64, 48);
  renderer_->Draw(picture.get());
  Present();
  EXPECT_EQ(Prepared(), 1u);
  const uint64_t puts = renderer_->puts_for_testing();

  // The overlay's redraws: the same picture, from the textures that hold it
  // (on the put path: nothing changed, nothing is put again).
  for (int i = 0; i < 3; ++i) {
    renderer_->Draw(nullptr);
    Present();
    ExpectNear(Pixel(160, 10), Rgb(81, 90, 240), "top half, redrawn");
    ExpectNear(Pixel(160, 230), Rgb(41, 240, 110), "bottom half, redrawn");
  }
  EXPECT_EQ(Prepared(), 1u);
  EXPECT_EQ(renderer_->puts_for_testing(), puts);

  // A decoder reuses its buffers: the same buffer with new pixels is a new
  // picture and is uploaded.
  auto* buffer = static_cast<video_buffers::PixelBuffer*>(picture->GetResource());
  for (int r = 0; r < 48; ++r) {
    std::memset(buffer->GetBaseAddressOfPlane(0) + r * buffer->GetBytesPerRowOfPlane(0), 41, 64);
  }
  for (int r = 0; r < buffer->GetHeightOfPlane(1); ++r) {
    uint8_t* uv = buffer->GetBaseAddressOfPlane(1) + r * buffer->GetBytesPerRowOfPlane(1);
    for (int c = 0; c < 32; ++c) {
      uv[2 * c] = 240;
      uv[2 * c + 1] = 110;
    }
  }
  renderer_->Draw(picture.get());
  Present();
  EXPECT_EQ(Prepared(), 2u);
  ExpectNear(Pixel(160, 10), Rgb(41, 240, 110), "top half of the new picture");

  // Put path: what the window system lost (the window covered, mapped
  // again) is put again whole, without converting.
  if (put_path()) {
    const uint64_t before = renderer_->puts_for_testing();
    view_->layer()->NoteExposed();
    renderer_->Draw(nullptr);
    Present();
    EXPECT_EQ(renderer_->puts_for_testing(), before + 1);
    EXPECT_EQ(Prepared(), 2u);
  }
}

TEST_P(VideoRendererGlTest, LayerComesWithTheWindowAndFullScreenFollowsTheWindow) {
  velmora::test::LogCapture log;
  // A view not yet in a window: set up at the first redraw once it is.
  auto early = std::make_shared<TestView>();
  early->SetWantsLayer(true);
  VideoRendererMetal renderer;
  ASSERT_TRUE(renderer.Init(early.get()));
  renderer.DrawOnMain();
  EXPECT_TRUE(log.Has("Layer not set"));
  window_->SetContentView(early);
  renderer.DrawOnMain();
  EXPECT_TRUE(log.Has("Layer set"));
  EXPECT_NE(renderer.layer_for_testing(), nullptr);

  // A view without a layer at all.
  window_x11::View bare;
  VideoRendererMetal no_layer;
  EXPECT_FALSE(no_layer.Init(&bare));
  EXPECT_TRUE(log.Has("Layer is not CAMetalLayer!"));

  window_->SetCollectionBehavior(window_x11::kWindowCollectionBehaviorFullScreenPrimary);
  EXPECT_FALSE(renderer.IsFullscreen());
  const bool on = renderer.ToggleFullscreen();
  EXPECT_TRUE(on);
  EXPECT_EQ(on, window_->IsFullScreen());
  EXPECT_EQ(renderer.IsFullscreen(), window_->IsFullScreen());
  // Back again: whatever the window system made of it, the flag follows.
  const bool again = renderer.ToggleFullscreen();
  EXPECT_EQ(again, window_->IsFullScreen());
}

INSTANTIATE_TEST_SUITE_P(DrawingPaths, VideoRendererGlTest, ::testing::Values("gl", "put", "nogl"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace remoting
