// The overlay's read-back on a real GL context on a private X display: what
// a frame captures, and what it leaves when its offscreen target cannot be
// made.
#include <gtest/gtest.h>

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
  velmora::test::XvfbDisplay xvfb;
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

}  // namespace
}  // namespace gl_renderer
