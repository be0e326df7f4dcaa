// The overlay's read-back on a real GL context on a private X display: what
// a frame captures, and what it leaves when its offscreen target cannot be
// made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imgui.h"
#include "platform/gl_renderer/gl_renderer.h"
#include "platform/gl_renderer/imgui_impl_gl.h"
#include "platform/window_x11/window.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace gl_renderer {
namespace {

const velmora::test::XvfbDisplay& Display() {
  static auto* display = new velmora::test::XvfbDisplay();
  return *display;
}

// One overlay frame of `width` x `height` pixels whose only drawing is an
// opaque white square at (10, 10), 20 pixels wide, captured into `readback`.
void CaptureSquare(float width, float height, OverlayReadback* readback) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60;
  ImGuiImplGlNewFrame(nullptr);
  ImGui::NewFrame();
  ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(10, 10), ImVec2(30, 30), IM_COL32_WHITE);
  ImGui::Render();
  readback->BeginFrame();
  ImGuiImplGlCaptureDrawData(ImGui::GetDrawData(), readback);
}

uint8_t AlphaAt(const OverlayReadback& readback, int x, int y) {
  return readback.pixels()[static_cast<size_t>(y) * readback.stride() + static_cast<size_t>(x) * 4 + 3];
}

TEST(OverlayReadbackTest, AFrameWithoutATargetCapturesNothingAndTheNextDrawsAllAgain) {
  // One display for the program: the window system stays on the first.
  const velmora::test::XvfbDisplay& xvfb = Display();
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  window_x11::Window window(window_x11::Rect{{0, 0}, {320, 240}}, window_x11::kWindowStyleTitled,
                            window_x11::BackingStoreType::kBuffered, false);
  auto view = std::make_shared<window_x11::View>();
  view->SetWantsLayer(true);
  window.SetContentView(view);
  auto layer = Layer::FromView(view.get());
  ASSERT_TRUE(layer) << "no GL context";
  Device* device = layer->DefaultDevice();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // no settings file in the working folder
  ASSERT_TRUE(ImGuiImplGlInit(device));
  OverlayReadback readback(device);

  struct Step {
    float width, height;  // the display's
    bool captured;
    bool square_drawn;    // its pixels read back
  };
  // Wider than any texture the GL can make: no offscreen target.
  const std::vector<Step> steps = {
      {320, 240, true, true},
      {40000, 64, false, false},
      {320, 240, true, true},
  };
  for (const Step& step : steps) {
    CaptureSquare(step.width, step.height, &readback);
    EXPECT_EQ(readback.captured(), step.captured) << step.width;
    // A frame that captured nothing is cleared by its renderer, so that
    // what the overlay showed before goes instead of staying stale.
    if (!readback.captured()) readback.Clear();
    const PixelBox square{10, 10, 20, 20};
    EXPECT_EQ(Intersect(readback.covered(), square) == square, step.square_drawn) << step.width;
    if (step.square_drawn) {
      EXPECT_EQ(AlphaAt(readback, 20, 20), 255) << step.width;
      EXPECT_EQ(readback.changed().empty(), false) << step.width;
    } else {
      // What the last frame covered is to be restored.
      EXPECT_FALSE(Intersect(readback.changed(), square).empty());
    }
  }
  ImGuiImplGlShutdown();
  ImGui::DestroyContext();
}


// A frame of what the overlay draws (a window with text and a button,
// anti-aliased shapes, a translucent fill over them) rendered on the GL and
// rasterised without it, for a window that has no GL: the same pixels, but
// for rounding where edges and texels are interpolated.
void OverlayFrame(float width, float height) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(20, 20));
  ImGui::SetNextWindowSize(ImVec2(200, 120));
  ImGui::Begin("Connecting", nullptr, ImGuiWindowFlags_NoSavedSettings);
  ImGui::Text("Connecting...");
  ImGui::Button("Abort");
  ImGui::End();
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  draw->AddCircleFilled(ImVec2(260, 60), 25, IM_COL32(255, 128, 0, 255));
  draw->AddLine(ImVec2(230, 150), ImVec2(300, 200), IM_COL32(0, 200, 255, 255), 2.5f);
  draw->AddRectFilled(ImVec2(100, 100), ImVec2(280, 180), IM_COL32(40, 220, 90, 120), 6.0f);
  ImGui::Render();
}

std::vector<uint8_t> Capture(Device* device, float width, float height, PixelBox* covered) {
  OverlayReadback readback(device);
  // A few frames for the library's windows to settle, then the one read.
  for (int i = 0; i < 3; ++i) {
    ImGuiImplGlNewFrame(nullptr);
    OverlayFrame(width, height);
  }
  ImGuiImplGlNewFrame(nullptr);
  OverlayFrame(width, height);
  readback.BeginFrame();
  ImGuiImplGlCaptureDrawData(ImGui::GetDrawData(), &readback);
  EXPECT_TRUE(readback.captured());
  *covered = readback.covered();
  return std::vector<uint8_t>(readback.pixels(),
                              readback.pixels() + readback.stride() * readback.height());
}

TEST(OverlayReadbackTest, WithoutOpenGLTheOverlayIsRasterisedAsOnTheGL) {
  // One display for the program: the window system stays on the first.
  const velmora::test::XvfbDisplay& xvfb = Display();
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  setenv("DISPLAY", xvfb.display().c_str(), 1);
  // Xvfb renders no GL directly.
  EXPECT_TRUE(window_x11::XServerWantsPutsOnly());
  constexpr float kW = 320, kH = 240;
  auto make = [&](bool gl) {
    window_x11::SetWindowsUseOpenGL(gl);
    auto window = std::make_unique<window_x11::Window>(
        window_x11::Rect{{0, 0}, {kW, kH}}, window_x11::kWindowStyleTitled,
        window_x11::BackingStoreType::kBuffered, false);
    window_x11::SetWindowsUseOpenGL(true);
    return window;
  };
  auto gl_window = make(true);
  auto cpu_window = make(false);
  EXPECT_TRUE(gl_window->uses_opengl());
  EXPECT_FALSE(cpu_window->uses_opengl());
  auto gl_view = std::make_shared<window_x11::View>();
  auto cpu_view = std::make_shared<window_x11::View>();
  gl_view->SetWantsLayer(true);
  cpu_view->SetWantsLayer(true);
  gl_window->SetContentView(gl_view);
  cpu_window->SetContentView(cpu_view);
  auto gl_layer = Layer::FromView(gl_view.get());
  auto cpu_layer = Layer::FromView(cpu_view.get());
  ASSERT_TRUE(gl_layer) << "no GL context";
  ASSERT_TRUE(cpu_layer);
  Device* gl_device = gl_layer->DefaultDevice();
  Device* cpu_device = cpu_layer->DefaultDevice();
  EXPECT_TRUE(gl_device->HasOpenGL());
  EXPECT_FALSE(cpu_device->HasOpenGL());
  EXPECT_FALSE(cpu_device->MakeCurrent());

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ASSERT_TRUE(ImGuiImplGlInit(gl_device));
  PixelBox gl_covered, cpu_covered;
  const std::vector<uint8_t> on_gl = Capture(gl_device, kW, kH, &gl_covered);
  ImGuiImplGlShutdown();
  ASSERT_TRUE(ImGuiImplGlInit(cpu_device));
  const std::vector<uint8_t> on_cpu = Capture(cpu_device, kW, kH, &cpu_covered);
  ImGuiImplGlShutdown();
  ImGui::DestroyContext();

  ASSERT_EQ(on_gl.size(), on_cpu.size());
  EXPECT_EQ(gl_covered, cpu_covered);
  ASSERT_FALSE(gl_covered.empty());
  const size_t stride = static_cast<size_t>(kW) * 4;
  size_t pixels = 0, drawn = 0, far_off = 0;
  double difference = 0;
  for (int y = gl_covered.y; y < gl_covered.y + gl_covered.h; ++y) {
    for (int x = gl_covered.x; x < gl_covered.x + gl_covered.w; ++x) {
      const size_t at = size_t(y) * stride + size_t(x) * 4;
      int most = 0;
      for (int c = 0; c < 4; ++c) {
        const int d = std::abs(int(on_gl[at + c]) - int(on_cpu[at + c]));
        most = std::max(most, d);
        difference += d;
      }
      ++pixels;
      drawn += on_gl[at + 3] > 0;
      far_off += most > 24;
    }
  }
  // The frame draws something over most of its box, and text among it.
  EXPECT_GT(drawn, pixels / 2);
  EXPECT_LT(far_off, pixels / 200) << "of " << pixels;
  EXPECT_LT(difference / (pixels * 4), 1.5);
}

}  // namespace
}  // namespace gl_renderer
