// The viewer's overlay at 1920x1080 on a private Xvfb (Mesa's software GL):
// the renderer draws a 1080p picture, the overlay draws the open menu over
// it, on both drawing paths (OpenGL, and the X shared-memory put of
// CPU-converted pictures used where the GL is software). Measured: the
// overlay's own pass (its frame, draw lists and GL draws or read-back,
// finished on the GPU), the whole frame with a new picture with and
// without the overlay, and redraws of the same picture. On the put path a
// frame's time includes the conversion, the put and the wait until the X
// server has taken it. Prints "<name> <value> <unit>" lines.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_x11/window.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_osx.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kWarmUp = 30, kSamples = 300;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

class BenchView : public window_x11::View {
 public:
  void Layout() override {
    window_x11::OpenGLLayer* gl = layer();
    if (!gl) return;
    const window_x11::Rect rect = bounds();
    gl->set_frame(rect);
    gl->set_drawable_size(rect.size);
  }
};

// Times the overlay's pass alone: the video before it and the overlay's
// own draws are finished on the GPU around it.
class TimedPass : public remoting::GuiRenderPass {
 public:
  explicit TimedPass(remoting::GuiRenderPass* inner) : inner_(inner) {}
  void DrawGui(const RenderPassContext* context) override {
    glFinish();
    const auto start = Clock::now();
    inner_->DrawGui(context);
    glFinish();
    last_ms = Ms(Clock::now() - start);
  }
  double last_ms = 0;

 private:
  remoting::GuiRenderPass* inner_;
};

std::unique_ptr<VideoResourcePixelBuffer> Picture() {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(kWidth, kHeight, video_buffers::PixelFormat::kNV12));
  for (int r = 0; r < kHeight; ++r) {
    uint8_t* y = pb->GetBaseAddressOfPlane(0) + r * pb->GetBytesPerRowOfPlane(0);
    for (int c = 0; c < kWidth; ++c) y[c] = static_cast<uint8_t>(16 + (c + r) % 200);
  }
  for (int r = 0; r < pb->GetHeightOfPlane(1); ++r) {
    std::memset(pb->GetBaseAddressOfPlane(1) + r * pb->GetBytesPerRowOfPlane(1), 128,
                pb->GetWidthOfPlane(1) * 2);
  }
  return std::make_unique<VideoResourcePixelBuffer>(std::move(pb), 0, 0);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  velmora::test::XvfbDisplay xvfb(kWidth, kHeight);
  if (!xvfb.ok()) {
    std::fprintf(stderr, "no Xvfb: %s\n", xvfb.error().c_str());
    return 1;
  }
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  velmora::test::TempDir dir("velmora-bench-overlay");

  window_x11::Window window(window_x11::Rect{{0, 0}, {kWidth, kHeight}}, window_x11::kWindowStyleTitled,
                        window_x11::BackingStoreType::kBuffered, false);
  auto view = std::make_shared<BenchView>();
  view->SetWantsLayer(true);
  window.SetContentView(view);
  window.SetTitle("Overlay bench");
  window.MakeKeyAndOrderFront();
  if (!view->layer() || !view->layer()->valid()) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  // Both drawing paths in turn: OpenGL, and the X put that a machine
  // without a GPU uses (the GL path's lines keep their names; the put
  // path's start with "put_").
  for (const char* path : {"gl", "put"}) {
    setenv("VELMORA_VIEWER_DRAW", path, 1);
    const std::string p = std::string(path) == "put" ? "put_" : "";
    remoting::VideoRendererMetal renderer;
    if (!renderer.Init(view.get())) return 1;
    remoting::ImGuiRendererOSX overlay(dir.path());
    overlay.Init(view.get(), renderer.GetDevice(), nullptr, nullptr);
    overlay.SetConnectingState("", "", false, false);
    TimedPass timed(&overlay);
    auto picture = Picture();
    renderer.Draw(picture.get());

    // `fresh`: every frame a new picture (the decoder's case); otherwise
    // redraws of the same picture (the pacing thread's).
    auto run = [&](int frames, bool fresh, std::vector<double>* overlay_ms,
                   std::vector<double>* frame_ms) {
      for (int i = 0; i < frames; ++i) {
        if (fresh) renderer.Draw(picture.get());
        const auto start = Clock::now();
        renderer.DrawOnMain();
        glFinish();
        if (frame_ms) frame_ms->push_back(Ms(Clock::now() - start));
        if (overlay_ms) overlay_ms->push_back(timed.last_ms);
      }
    };

    // The whole frame without any overlay pass.
    std::vector<double> video_only, redraw_only;
    run(kWarmUp, true, nullptr, nullptr);
    run(kSamples, true, nullptr, &video_only);
    run(kSamples, false, nullptr, &redraw_only);

    // The overlay with only its floating button (menu closed).
    renderer.SetGuiRenderPass(&timed);
    std::vector<double> closed_ms, closed_frame, closed_redraw;
    run(kWarmUp, true, nullptr, nullptr);
    run(kSamples, true, &closed_ms, &closed_frame);
    run(kSamples, false, nullptr, &closed_redraw);

    // With the menu open (its dim layer fully up after the warm-up).
    overlay.ShowMainMenu();
    std::vector<double> overlay_ms, with_overlay, menu_redraw;
    run(kWarmUp, true, nullptr, nullptr);
    if (!overlay.IsMainMenuVisible()) {
      std::fprintf(stderr, "menu did not open\n");
      return 1;
    }
    run(kSamples, true, &overlay_ms, &with_overlay);
    run(kSamples, false, nullptr, &menu_redraw);

    std::printf("%sdrawing_path %s\n", p.c_str(),
                remoting::VideoRendererMetal::DrawingPathName(renderer.drawing_path()));
    std::printf("%soverlay_frame_ms_p50 %.3f ms\n", p.c_str(), Percentile(overlay_ms, 0.50));
    std::printf("%soverlay_frame_ms_p99 %.3f ms\n", p.c_str(), Percentile(overlay_ms, 0.99));
    std::printf("%soverlay_menu_closed_ms_p50 %.3f ms\n", p.c_str(), Percentile(closed_ms, 0.50));
    std::printf("%sframe_with_overlay_ms_p50 %.3f ms\n", p.c_str(), Percentile(with_overlay, 0.50));
    std::printf("%sframe_without_overlay_ms_p50 %.3f ms\n", p.c_str(), Percentile(video_only, 0.50));
    std::printf("%sframe_menu_closed_ms_p50 %.3f ms\n", p.c_str(), Percentile(closed_frame, 0.50));
    std::printf("%sframe_menu_closed_ms_p99 %.3f ms\n", p.c_str(), Percentile(closed_frame, 0.99));
    std::printf("%sredraw_same_picture_ms_p50 %.3f ms\n", p.c_str(), Percentile(redraw_only, 0.50));
    std::printf("%sredraw_menu_closed_ms_p50 %.3f ms\n", p.c_str(), Percentile(closed_redraw, 0.50));
    std::printf("%sredraw_menu_open_ms_p50 %.3f ms\n", p.c_str(), Percentile(menu_redraw, 0.50));
    std::fflush(stdout);

    renderer.SetGuiRenderPass(nullptr);
    overlay.Shutdown();
  }
  unsetenv("VELMORA_VIEWER_DRAW");
  window.Close();
  return 0;
}
