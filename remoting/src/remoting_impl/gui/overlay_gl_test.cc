// The overlay drawn by the real renderer over a known grey picture, in a
// window on a private X display, read back from the screen: each state's
// texts are found where the overlay places them, against the picture
// behind; clicks come from xdotool.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/window_x11/testing/run_on_main.h"
#include "remoting/src/remoting_impl/gui/testing/overlay_window.h"
#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/window.h"
#include "remoting/src/remoting_impl/gui/imgui_notify.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_osx.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace remoting {
namespace {

using window_x11::testing::RunOnMain;
using testing::GreyPicture;
using testing::OverlayTestView;
using testing::StubCapture;

using namespace std::chrono_literals;
using velmora::test::Screenshot;

constexpr char kTitle[] = "Overlay test";
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kGrey = 128;  // the picture behind, every channel

struct Box {
  int x0, y0, x1, y1;  // inclusive-exclusive, screen pixels of the window
};

struct RecordingGuiObserver : ImGuiRendererBase::GuiObserver {
  std::atomic<int> disconnects{0};
  void OnGuiDisconnect() override { ++disconnects; }
  bool OnGuiToggleFullscreen() override { return false; }
};

class OverlayGlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new velmora::test::XvfbDisplay(1024, 768);
    if (!xvfb_->ok()) return;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    loop_ = new std::thread([] { window_x11::MainLoop::Shared().Run(); });
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    ClearNotifications();
    const bool ok = RunOnMain([this] {
      window_ = std::make_unique<window_x11::Window>(window_x11::Rect{{0, 0}, {kWidth, kHeight}},
                                                 window_x11::kWindowStyleTitled,
                                                 window_x11::BackingStoreType::kBuffered, false);
      view_ = std::make_shared<OverlayTestView>();
      view_->SetWantsLayer(true);
      window_->SetContentView(view_);
      window_->SetTitle(kTitle);
      window_->SetAcceptsMouseMovedEvents(true);
      window_->MakeKeyAndOrderFront();
      if (!view_->layer() || !view_->layer()->valid()) return false;
      renderer_ = std::make_unique<VideoRendererMetal>();
      if (!renderer_->Init(view_.get())) return false;
      overlay_ = std::make_unique<ImGuiRendererOSX>(dir_.path());
      view_->overlay = overlay_.get();
      renderer_->SetGuiRenderPass(overlay_.get());
      overlay_->SetGuiObserver(&gui_observer_);
      overlay_->Init(view_.get(), renderer_->GetDevice(), nullptr, &capture_);
      overlay_->LoadSettings();
      picture_ = GreyPicture(320, 240);
      renderer_->Draw(picture_.get());
      return true;
    });
    ASSERT_TRUE(ok) << "no GL context";
    ASSERT_TRUE(velmora::test::WaitUntil([] {
      auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
      return info && info->mapped;
    }));
    Frames(3);
  }

  void TearDown() override {
    RunOnMain([this] {
      overlay_->Shutdown();
      renderer_->SetGuiRenderPass(nullptr);
      renderer_.reset();
      overlay_.reset();
      if (window_) window_->Close();
      window_.reset();
      view_.reset();
      return 0;
    });
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) RunOnMain([this] { return (renderer_->DrawOnMain(), 0); });
  }

  // The window as shown, once two reads agree (the server shows a frame a
  // moment after the swap).
  Screenshot Shot() {
    std::optional<Screenshot> previous;
    for (int attempt = 0; attempt < 50; ++attempt) {
      Frames(1);
      std::this_thread::sleep_for(20ms);
      auto shot = velmora::test::CaptureXWindow(xvfb_->display(), kTitle);
      if (shot && previous && previous->rgb == shot->rgb) break;
      previous = std::move(shot);
    }
    EXPECT_TRUE(previous);
    return previous.value_or(Screenshot{});
  }

  // The rectangle of an overlay window from the last frame (main thread
  // reads the library's state).
  std::optional<Box> WindowBox(const std::string& name) {
    return RunOnMain([name]() -> std::optional<Box> {
      ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
      if (!w || !w->Active) return std::nullopt;
      return Box{static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y),
                 static_cast<int>(w->Pos.x + w->Size.x), static_cast<int>(w->Pos.y + w->Size.y)};
    });
  }

  // Pixels in `box` brighter than `threshold` in every channel: text.
  static int BrightPixels(const Screenshot& shot, const Box& box, int threshold) {
    int count = 0;
    for (int y = std::max(0, box.y0); y < std::min(shot.height, box.y1); ++y) {
      for (int x = std::max(0, box.x0); x < std::min(shot.width, box.x1); ++x) {
        const auto p = shot.At(x, y);
        if (p[0] > threshold && p[1] > threshold && p[2] > threshold) ++count;
      }
    }
    return count;
  }

  static void ExpectGrey(const Screenshot& shot, int x, int y, int want, const char* where) {
    const auto p = shot.At(x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], want, 4) << where << " at " << x << "," << y;
  }

  void Xdotool(std::vector<std::string> args) {
    velmora::test::Subprocess::Options options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"DISPLAY", xvfb_->display()}};
    options.pipe_stdin = false;
    velmora::test::Subprocess p(options);
    EXPECT_EQ(p.Wait(10s).value_or(-1), 0);
  }

  // A real click at (x, y) of the window, with frames drawn until `done`.
  bool ClickUntil(int x, int y, const std::function<bool()>& done) {
    auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
    if (!info) return false;
    Xdotool({"mousemove", "--sync", std::to_string(info->x + x), std::to_string(info->y + y)});
    Frames(3);
    Xdotool({"click", "1"});
    for (int i = 0; i < 100; ++i) {
      Frames(1);
      if (RunOnMain(done)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void HideConnectingScreen() {
    overlay_->SetConnectingState("", "", false, false);
    Frames(2);
  }

  static velmora::test::XvfbDisplay* xvfb_;
  static std::thread* loop_;
  velmora::test::TempDir dir_{"velmora-overlay"};
  std::unique_ptr<window_x11::Window> window_;
  std::shared_ptr<OverlayTestView> view_;
  std::unique_ptr<VideoRendererMetal> renderer_;
  std::unique_ptr<ImGuiRendererOSX> overlay_;
  std::unique_ptr<VideoResourcePixelBuffer> picture_;
  StubCapture capture_;
  RecordingGuiObserver gui_observer_;
};

velmora::test::XvfbDisplay* OverlayGlTest::xvfb_ = nullptr;
std::thread* OverlayGlTest::loop_ = nullptr;

// Black at 192/255 over the picture: a quarter of its brightness.
constexpr int kConnectingDim = kGrey * 63 / 255;
// Black at 0.8 over the picture.
constexpr int kMenuDim = kGrey * 2 / 10;

TEST_F(OverlayGlTest, ConnectingScreenShowsItsStateTextCentredOverTheDimmedPicture) {
  const Screenshot shot = Shot();
  ASSERT_EQ(shot.width, kWidth);
  ExpectGrey(shot, 5, 5, kConnectingDim, "dimmed corner");
  ExpectGrey(shot, kWidth - 5, kHeight - 5, kConnectingDim, "dimmed corner");
  auto box = WindowBox("##Connecting");
  ASSERT_TRUE(box);
  // Centred from its second frame on.
  EXPECT_NEAR((box->x0 + box->x1) / 2, kWidth / 2, 2);
  EXPECT_NEAR((box->y0 + box->y1) / 2, kHeight / 2, 2);
  // "Connecting..." in the 48 dp title face, and the "Abort" button below.
  EXPECT_GT(box->x1 - box->x0, 200);
  EXPECT_GT(box->y1 - box->y0, 48 + 20);
  EXPECT_GT(BrightPixels(shot, *box, 100), 300) << "no status text";
  // Nothing bright outside the window: the rest is only the dim layer.
  EXPECT_EQ(BrightPixels(shot, {0, 0, kWidth, box->y0 - 2}, 100), 0);

  // A new state: the texts follow, the button goes.
  overlay_->SetConnectingState("Disconnected by host", "", false, true);
  Frames(3);
  const Screenshot after = Shot();
  auto wider = WindowBox("##Connecting");
  ASSERT_TRUE(wider);
  EXPECT_GT(wider->x1 - wider->x0, box->x1 - box->x0) << "longer text, wider window";
  EXPECT_LT(wider->y1 - wider->y0, box->y1 - box->y0) << "no button row";
  EXPECT_GT(BrightPixels(after, *wider, 180), 300);
}

TEST_F(OverlayGlTest, MenuOpensFromTheFloatingButtonAndShowsTilesOverTheDimLayer) {
  HideConnectingScreen();
  Screenshot shot = Shot();
  ExpectGrey(shot, kWidth / 2, kHeight / 2, kGrey, "picture without overlay");
  auto button = WindowBox("##MenuButton");
  ASSERT_TRUE(button);
  EXPECT_EQ(button->x1, kWidth - 10);
  EXPECT_EQ(button->y0, 10);
  EXPECT_GT(BrightPixels(shot, *button, 200), 30) << "menu icon";

  ASSERT_TRUE(ClickUntil((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2,
                         [this] { return overlay_->IsMainMenuVisible(); }));
  Frames(15);  // the dim layer reaches 0.8
  shot = Shot();
  ExpectGrey(shot, 5, kHeight - 5, kMenuDim, "dim layer");
  auto menu = WindowBox("MainMenu");
  ASSERT_TRUE(menu);
  EXPECT_NEAR((menu->x0 + menu->x1) / 2, kWidth / 2, 2);
  EXPECT_NEAR((menu->y0 + menu->y1) / 2, kHeight / 2, 2);
  // Four 100 dp tiles in one row, under the title.
  EXPECT_GE(menu->x1 - menu->x0, 4 * 100);
  EXPECT_GE(menu->y1 - menu->y0, 48 + 100);
  const Box title{menu->x0, menu->y0, menu->x1, menu->y0 + 60};
  const Box tiles{menu->x0, menu->y1 - 110, menu->x1, menu->y1};
  EXPECT_GT(BrightPixels(shot, title, 180), 200) << "title";
  EXPECT_GT(BrightPixels(shot, tiles, 180), 400) << "tile icons and labels";

  // "Video settings" (the first tile) opens its popup and closes the menu.
  const int tile_x = menu->x0 + 8 + 50;
  const int tile_y = menu->y1 - 8 - 50;
  ASSERT_TRUE(ClickUntil(tile_x, tile_y,
                         [] { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }));
  Frames(3);
  EXPECT_FALSE(overlay_->IsMainMenuVisible());
  shot = Shot();
  auto popup = RunOnMain([]() -> std::optional<Box> {
    auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
    if (stack.empty() || !stack[0].Window) return std::nullopt;
    ImGuiWindow* w = stack[0].Window;
    return Box{static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y),
               static_cast<int>(w->Pos.x + w->Size.x), static_cast<int>(w->Pos.y + w->Size.y)};
  });
  ASSERT_TRUE(popup);
  EXPECT_NEAR((popup->x0 + popup->x1) / 2, kWidth / 2, 2);
  EXPECT_NEAR((popup->y0 + popup->y1) / 2, kHeight / 2, 2);
  // Heading, slider, hint, check box, "OK": text on every part of it.
  const int third = (popup->y1 - popup->y0) / 3;
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT(BrightPixels(shot, {popup->x0, popup->y0 + i * third, popup->x1,
                                  popup->y0 + (i + 1) * third},
                           180),
              50)
        << "part " << i;
  }
  // The menu's dim layer is gone; the picture shows around the popup.
  ExpectGrey(shot, 5, kHeight - 5, kGrey, "picture around the popup");
}

TEST_F(OverlayGlTest, ToastSitsInTheBottomRightCornerAndShowsTheNameAsTyped) {
  // Held at full opacity however slowly this machine draws.
  std::atomic<int64_t> now{1000000};
  SetNotifyClockForTesting([&now] { return now.load(); });
  struct Restore {
    ~Restore() { SetNotifyClockForTesting(nullptr); }
  } restore;
  RunOnMain([this] { return (overlay_->PostGamepadNotification("Pad %s {} 100%", true), 0); });
  now += 1000;
  Frames(3);
  const Screenshot shot = Shot();
  auto toast = WindowBox("##TOAST0");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->x1, kWidth - 20);
  EXPECT_EQ(toast->y1, kHeight - 20);
  EXPECT_GT(BrightPixels(shot, *toast, 180), 100) << "title and icon";
  // Drawn over the connecting screen, whose dim layer is around it.
  ExpectGrey(shot, kWidth - 5, kHeight - 5, kConnectingDim, "dim layer");
  const auto list = Notifications();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_STREQ(list[0].content(), "Pad %s {} 100%");
}

TEST_F(OverlayGlTest, VirtualCursorFollowsThePointerUnlessCaptureIsRequired) {
  HideConnectingScreen();
  auto white = [](const Screenshot& s, int x, int y) {
    const auto p = s.At(x, y);
    return p[0] > 180 && p[1] > 180 && p[2] > 180;  // white at 192/255 over the outline
  };
  RunOnMain([this] { return (overlay_->SetVirtualCursorPos(200, 150, true), 0); });
  Screenshot shot = Shot();
  // Inside the arrow, a little below and right of its tip.
  EXPECT_TRUE(white(shot, 202, 158));
  EXPECT_FALSE(white(shot, 402, 308));

  RunOnMain([this] { return (overlay_->SetVirtualCursorPos(400, 300, true), 0); });
  shot = Shot();
  EXPECT_TRUE(white(shot, 402, 308));
  ExpectGrey(shot, 202, 158, kGrey, "old position");

  // The host hides its cursor: the cursor is captured instead, no arrow.
  capture_.SetCursorCaptureRequired(true);
  shot = Shot();
  ExpectGrey(shot, 402, 308, kGrey, "capture required");
  capture_.SetCursorCaptureRequired(false);
  RunOnMain([this] { return (overlay_->SetVirtualCursorPos(0, 0, false), 0); });
  shot = Shot();
  ExpectGrey(shot, 402, 308, kGrey, "hidden");
}

}  // namespace
}  // namespace remoting
