// The overlay in a window that a real window manager (openbox) manages, on
// a private X display: after full screen and back the window, the drawing
// and the overlay follow the size the window really has, and clicks land on
// what is drawn; Escape closes the video-settings popup. Input comes from
// xdotool.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "imgui.h"
#include "imgui_internal.h"
#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/testing/run_on_main.h"
#include "platform/window_x11/window.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_osx.h"
#include "remoting/src/remoting_impl/gui/testing/overlay_window.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace remoting {
namespace {

using window_x11::testing::RunOnMain;
using namespace std::chrono_literals;

constexpr char kTitle[] = "Overlay window test";
constexpr int kScreenWidth = 1600, kScreenHeight = 1000;
constexpr int kWidth = 640, kHeight = 480;

struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct FullScreenObserver : ImGuiRendererBase::GuiObserver {
  VideoRendererMetal* renderer = nullptr;
  int disconnects = 0;
  void OnGuiDisconnect() override { ++disconnects; }
  bool OnGuiToggleFullscreen() override { return renderer->ToggleFullscreen(); }
};

// Whether a window manager runs on the display (below: Xlib's macros
// stay out of the test's code).
bool WindowManagerRunning(const std::string& display);
// Whether some client holds the display's keyboard: another client's grab
// of it fails.
bool KeyboardGrabbed(const std::string& display);
// A plain window of another client that has the input focus while it
// lives.
class FocusThief {
 public:
  explicit FocusThief(const std::string& display);
  ~FocusThief();
  bool ok() const { return window_ != 0; }

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};

// The menu window as the library laid it out in the last frame.
struct MenuGeometry {
  Box box;
  float content_w = 0, content_h = 0, inner_w = 0, inner_h = 0;
  bool scrollbar_x = false, scrollbar_y = false;
};

class OverlayWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new velmora::test::XvfbDisplay(kScreenWidth, kScreenHeight);
    if (!xvfb_->ok()) return;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    velmora::test::Subprocess::Options options;
    options.argv = {"openbox"};
    options.env = {{"DISPLAY", xvfb_->display()}};
    options.pipe_stdin = false;
    wm_ = new velmora::test::Subprocess(options);
    loop_ = new std::thread([] { window_x11::MainLoop::Shared().Run(); });
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    ASSERT_TRUE(velmora::test::WaitUntil([] { return WindowManagerRunning(xvfb_->display()); }))
        << "openbox did not start";
    OpenWindow(/*opengl=*/true);
  }

  void TearDown() override { CloseWindow(); }

  // The window, its renderer and its overlay; `opengl` false makes the
  // window as the viewer does on an X server without direct rendering.
  void OpenWindow(bool opengl) {
    const bool ok = RunOnMain([this, opengl] {
      window_x11::SetWindowsUseOpenGL(opengl);
      window_ = std::make_unique<window_x11::Window>(
          window_x11::Rect{{100, 100}, {kWidth, kHeight}},
          window_x11::kWindowStyleTitled | window_x11::kWindowStyleResizable,
          window_x11::BackingStoreType::kBuffered, false);
      window_x11::SetWindowsUseOpenGL(true);
      window_->SetCollectionBehavior(window_x11::kWindowCollectionBehaviorFullScreenPrimary);
      view_ = std::make_shared<testing::OverlayTestView>();
      view_->SetWantsLayer(true);
      window_->SetContentView(view_);
      window_->SetTitle(kTitle);
      window_->SetAcceptsMouseMovedEvents(true);
      window_->MakeKeyAndOrderFront();
      if (!view_->layer() || !(opengl ? view_->layer()->valid() : view_->layer()->without_opengl())) {
        return false;
      }
      renderer_ = std::make_unique<VideoRendererMetal>();
      if (!renderer_->Init(view_.get())) return false;
      overlay_ = std::make_unique<ImGuiRendererOSX>(dir_.path());
      view_->overlay = overlay_.get();
      observer_.renderer = renderer_.get();
      renderer_->SetGuiRenderPass(overlay_.get());
      overlay_->SetGuiObserver(&observer_);
      overlay_->Init(view_.get(), renderer_->GetDevice(), nullptr, &capture_);
      overlay_->SetConnectingState("", "", false, false);
      picture_ = testing::GreyPicture(320, 240);
      renderer_->Draw(picture_.get());
      return true;
    });
    ASSERT_TRUE(ok) << "no GL context";
    ASSERT_TRUE(WaitForWindowSize(kWidth, kHeight));
  }

  void CloseWindow() {
    RunOnMain([this] {
      if (overlay_) overlay_->Shutdown();
      if (renderer_) renderer_->SetGuiRenderPass(nullptr);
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

  // Draws frames until the managed window's content is w x h on the screen.
  bool WaitForWindowSize(int w, int h) {
    return velmora::test::WaitUntil([&] {
      Frames(1);
      auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
      return info && info->mapped && info->width == w && info->height == h;
    });
  }

  // The window's content size, the layer's drawable size and the overlay's
  // display size, as the main thread sees them after the last frame.
  std::array<double, 6> Sizes() {
    return RunOnMain([this] {
      const window_x11::Size content = window_->ContentSize();
      const window_x11::Size drawable = view_->layer()->drawable_size();
      const ImVec2 display = ImGui::GetIO().DisplaySize;
      return std::array<double, 6>{content.width, content.height, drawable.width,
                                   drawable.height, display.x, display.y};
    });
  }

  std::optional<Box> WindowBox(const std::string& name) {
    return RunOnMain([name]() -> std::optional<Box> {
      ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
      if (!w || !w->Active) return std::nullopt;
      return Box{static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y),
                 static_cast<int>(w->Pos.x + w->Size.x), static_cast<int>(w->Pos.y + w->Size.y)};
    });
  }

  std::optional<MenuGeometry> Menu() {
    return RunOnMain([]() -> std::optional<MenuGeometry> {
      ImGuiWindow* w = ImGui::FindWindowByName("MainMenu");
      if (!w || !w->Active) return std::nullopt;
      MenuGeometry g;
      g.box = Box{static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y),
                  static_cast<int>(w->Pos.x + w->Size.x), static_cast<int>(w->Pos.y + w->Size.y)};
      g.content_w = w->ContentSize.x;
      g.content_h = w->ContentSize.y;
      g.inner_w = w->InnerRect.GetWidth() - 2 * w->WindowPadding.x;
      g.inner_h = w->InnerRect.GetHeight() - 2 * w->WindowPadding.y;
      g.scrollbar_x = w->ScrollbarX;
      g.scrollbar_y = w->ScrollbarY;
      return g;
    });
  }

  bool Xdotool(std::vector<std::string> args) {
    velmora::test::Subprocess::Options options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"DISPLAY", xvfb_->display()}};
    options.pipe_stdin = false;
    velmora::test::Subprocess p(options);
    return p.Wait(10s).value_or(-1) == 0;
  }

  // A real click at (x, y) of the window's content, frames drawn until
  // `done` holds.
  bool ClickUntil(int x, int y, const std::function<bool()>& done) {
    auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
    if (!info) return false;
    if (!Xdotool({"mousemove", "--sync", std::to_string(info->x + x), std::to_string(info->y + y)})) {
      return false;
    }
    Frames(3);
    if (!Xdotool({"click", "1"})) return false;
    return velmora::test::WaitUntil([&] {
      Frames(1);
      return RunOnMain(done);
    });
  }

  // Pixels brighter than `threshold` in every channel inside `box`.
  static int BrightPixels(const velmora::test::Screenshot& shot, const Box& box, int threshold) {
    int count = 0;
    for (int y = std::max(0, box.y0); y < std::min(shot.height, box.y1); ++y) {
      for (int x = std::max(0, box.x0); x < std::min(shot.width, box.x1); ++x) {
        const auto p = shot.At(x, y);
        if (p[0] > threshold && p[1] > threshold && p[2] > threshold) ++count;
      }
    }
    return count;
  }

  velmora::test::Screenshot Shot() {
    std::optional<velmora::test::Screenshot> previous;
    for (int attempt = 0; attempt < 50; ++attempt) {
      Frames(1);
      std::this_thread::sleep_for(20ms);
      auto shot = velmora::test::CaptureXWindow(xvfb_->display(), kTitle);
      if (shot && previous && previous->rgb == shot->rgb) break;
      previous = std::move(shot);
    }
    EXPECT_TRUE(previous);
    return previous.value_or(velmora::test::Screenshot{});
  }

  static velmora::test::XvfbDisplay* xvfb_;
  static velmora::test::Subprocess* wm_;
  static std::thread* loop_;
  velmora::test::TempDir dir_{"velmora-overlay-window"};
  std::unique_ptr<window_x11::Window> window_;
  std::shared_ptr<testing::OverlayTestView> view_;
  std::unique_ptr<VideoRendererMetal> renderer_;
  std::unique_ptr<ImGuiRendererOSX> overlay_;
  std::unique_ptr<VideoResourcePixelBuffer> picture_;
  testing::StubCapture capture_;
  FullScreenObserver observer_;
};

velmora::test::XvfbDisplay* OverlayWindowTest::xvfb_ = nullptr;
velmora::test::Subprocess* OverlayWindowTest::wm_ = nullptr;
std::thread* OverlayWindowTest::loop_ = nullptr;

TEST_F(OverlayWindowTest, AfterFullScreenAndBackTheLayoutFollowsTheWindowAndClicksLand) {
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(RunOnMain([this] { return renderer_->ToggleFullscreen(); }));
    ASSERT_TRUE(WaitForWindowSize(kScreenWidth, kScreenHeight)) << "not full screen";
    Frames(3);
    EXPECT_EQ(Sizes(), (std::array<double, 6>{kScreenWidth, kScreenHeight, kScreenWidth,
                                              kScreenHeight, kScreenWidth, kScreenHeight}));

    ASSERT_FALSE(RunOnMain([this] { return renderer_->ToggleFullscreen(); }));
    ASSERT_TRUE(WaitForWindowSize(kWidth, kHeight)) << "not back to its size";
    Frames(3);
    // What the window has now is what everything is laid out for.
    EXPECT_EQ(Sizes(), (std::array<double, 6>{kWidth, kHeight, kWidth, kHeight, kWidth, kHeight}));
    // The button stays where it was put (the user may drag it), inside the
    // window's margin.
    auto button = WindowBox("##MenuButton");
    ASSERT_TRUE(button);
    EXPECT_LE(button->x1, kWidth - 10) << "button outside the window";
    EXPECT_LE(button->y1, kHeight - 10);
    // Drawn there, over the picture, and the whole picture is in the
    // window (grey to its right edge).
    const velmora::test::Screenshot shot = Shot();
    ASSERT_EQ(shot.width, kWidth);
    EXPECT_GT(BrightPixels(shot, *button, 200), 30) << "no menu icon where the button is";
    const auto right = shot.At(kWidth - 2, kHeight / 2);
    EXPECT_NEAR(right[0], 128, 6) << "picture cut at the window's right edge";
    // A click on it opens the menu; one on the dim layer closes it.
    ASSERT_TRUE(ClickUntil((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2,
                           [this] { return overlay_->IsMainMenuVisible(); }))
        << "the click missed the button";
    ASSERT_TRUE(ClickUntil(20, kHeight - 20, [this] { return !overlay_->IsMainMenuVisible(); }));
  }
}

// The menu button stays in the window's top-right corner whatever size the
// window manager gives the window and after leaving full screen (it was
// left mid-window: at x 965 of 1280, at the left edge at 640 x 360), and a
// click there opens the menu.
TEST_F(OverlayWindowTest, MenuButtonKeepsTheTopRightCornerAtEverySizeAndAfterFullScreen) {
  struct Step {
    const char* what;
    int width, height;
    bool through_full_screen;
  };
  const Step steps[] = {
      {"resized to 1280 x 720", 1280, 720, false},
      {"full screen and back", 1280, 720, true},
      {"resized to 900 x 500", 900, 500, false},
      {"resized to 1500 x 900", 1500, 900, false},
      {"resized to 640 x 360", 640, 360, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.through_full_screen) {
      ASSERT_TRUE(RunOnMain([this] { return renderer_->ToggleFullscreen(); }));
      ASSERT_TRUE(WaitForWindowSize(kScreenWidth, kScreenHeight)) << "not full screen";
      Frames(3);
      ASSERT_FALSE(RunOnMain([this] { return renderer_->ToggleFullscreen(); }));
    } else {
      auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
      ASSERT_TRUE(info);
      ASSERT_TRUE(Xdotool({"windowsize", std::to_string(info->id), std::to_string(step.width),
                           std::to_string(step.height)}));
    }
    ASSERT_TRUE(WaitForWindowSize(step.width, step.height));
    Frames(3);
    ASSERT_EQ(Sizes()[4], step.width);
    // 50 x 50 with a margin of 10 from the right and top edges.
    const Box corner{step.width - 60, 10, step.width - 10, 60};
    auto button = WindowBox("##MenuButton");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->x0, corner.x0);
    EXPECT_EQ(button->y0, corner.y0);
    EXPECT_GT(BrightPixels(Shot(), corner, 200), 30) << "no menu icon in the corner";
    // A click in the corner opens the menu; one on the dim layer closes it.
    EXPECT_TRUE(ClickUntil(step.width - 35, 35, [this] { return overlay_->IsMainMenuVisible(); }))
        << "a click in the corner opens nothing";
    ASSERT_TRUE(ClickUntil(20, step.height - 20, [this] { return !overlay_->IsMainMenuVisible(); }));
  }
}

TEST_F(OverlayWindowTest, EscapeClosesTheVideoSettings) {
  Frames(3);
  auto button = WindowBox("##MenuButton");
  ASSERT_TRUE(button);
  ASSERT_TRUE(ClickUntil((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2,
                         [this] { return overlay_->IsMainMenuVisible(); }));
  Frames(3);
  auto menu = WindowBox("MainMenu");
  ASSERT_TRUE(menu);
  // "Video settings", the first tile.
  // Main thread, between frames: the one popup there can be.
  auto popup_open = [] { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; };
  ASSERT_TRUE(ClickUntil(menu->x0 + 8 + 50, menu->y1 - 8 - 50,
                         [&] { return popup_open() && !overlay_->IsMainMenuVisible(); }));
  Frames(3);
  auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
  ASSERT_TRUE(info);
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(info->id)}));
  // A press as short as a tap: down and up between two frames.
  ASSERT_TRUE(Xdotool({"key", "Escape"}));
  EXPECT_TRUE(velmora::test::WaitUntil([&] {
    Frames(1);
    return !RunOnMain([&] { return popup_open(); });
  })) << "the popup stayed open";
  EXPECT_FALSE(overlay_->IsMainMenuVisible()) << "Escape closes the popup, it opens nothing";
}

// The bitrate slider follows a real drag: pressed on it and moved 120 px
// to the right in small steps, it ends about 22 Mbps higher (3 to 48 over
// the slider's width), not at the press point.
TEST_F(OverlayWindowTest, TheBitrateSliderFollowsADrag) {
  Frames(3);
  auto button = WindowBox("##MenuButton");
  ASSERT_TRUE(button);
  ASSERT_TRUE(ClickUntil((button->x0 + button->x1) / 2, (button->y0 + button->y1) / 2,
                         [this] { return overlay_->IsMainMenuVisible(); }));
  Frames(3);
  auto menu = WindowBox("MainMenu");
  ASSERT_TRUE(menu);
  auto popup_open = [] { return ImGui::GetCurrentContext()->OpenPopupStack.Size > 0; };
  ASSERT_TRUE(ClickUntil(menu->x0 + 8 + 50, menu->y1 - 8 - 50,
                         [&] { return popup_open() && !overlay_->IsMainMenuVisible(); }));
  Frames(5);
  // The slider: the popup's first frame after its heading, 65 % of its
  // width; the value 20 sits at (20 - 3) / 45 of it.
  auto popup = RunOnMain([]() -> std::optional<Box> {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.OpenPopupStack.Size == 0 || !g.OpenPopupStack[0].Window) return std::nullopt;
    ImGuiWindow* w = g.OpenPopupStack[0].Window;
    return Box{static_cast<int>(w->Pos.x), static_cast<int>(w->Pos.y),
               static_cast<int>(w->Pos.x + w->Size.x), static_cast<int>(w->Pos.y + w->Size.y)};
  });
  ASSERT_TRUE(popup);
  const int width = popup->x1 - popup->x0;
  const float slider_w = (width - 20) * 0.65f;
  const int start_x = popup->x0 + 10 + static_cast<int>(slider_w * 17.f / 45.f);
  const int y = popup->y0 + 10 + 21 + 8 + 10;
  ASSERT_EQ(overlay_->user_config().max_bitrate, 20);

  auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
  ASSERT_TRUE(info);
  ASSERT_TRUE(Xdotool({"mousemove", "--sync", std::to_string(info->x + start_x), std::to_string(info->y + y)}));
  Frames(3);
  ASSERT_TRUE(Xdotool({"mousedown", "1"}));
  Frames(3);
  for (int dx = 10; dx <= 120; dx += 10) {
    ASSERT_TRUE(Xdotool({"mousemove", "--sync", std::to_string(info->x + start_x + dx),
                         std::to_string(info->y + y)}));
    Frames(2);
  }
  ASSERT_TRUE(Xdotool({"mouseup", "1"}));
  Frames(3);
  const int expected = 20 + static_cast<int>(120.f / slider_w * 45.f);
  EXPECT_NEAR(overlay_->user_config().max_bitrate, expected, 3) << "slider width " << slider_w;
}

// In a window too small for the menu's row, the menu stays inside the window
// with nothing cut: its tiles shrink (at 400 x 260, where the title, the
// first tile and the close button were cut) or, where that is not enough,
// wrap and scroll (at 201 x 150, where two tiles showed); its last tile
// answers a real click there, after the wheel scrolled to it.
TEST_F(OverlayWindowTest, MenuKeepsEveryControlWithinReachInSmallWindows) {
  struct Step {
    int width, height;
    bool scrolls;
  };
  for (const Step step : {Step{400, 260, false}, Step{201, 150, true}}) {
    SCOPED_TRACE(std::to_string(step.width) + " x " + std::to_string(step.height));
    auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
    ASSERT_TRUE(info);
    ASSERT_TRUE(Xdotool({"windowsize", std::to_string(info->id), std::to_string(step.width),
                         std::to_string(step.height)}));
    ASSERT_TRUE(WaitForWindowSize(step.width, step.height));
    RunOnMain([this] { return (overlay_->ShowMainMenu(), 0); });
    Frames(5);
    auto menu = Menu();
    ASSERT_TRUE(menu);
    EXPECT_GE(menu->box.x0, 0);
    EXPECT_GE(menu->box.y0, 0);
    EXPECT_LE(menu->box.x1, step.width);
    EXPECT_LE(menu->box.y1, step.height);
    // Nothing cut sideways; taller content only with a scroll bar.
    EXPECT_LE(menu->content_w, menu->inner_w + 1) << "tiles cut at the sides";
    EXPECT_FALSE(menu->scrollbar_x);
    EXPECT_EQ(menu->scrollbar_y, step.scrolls);
    if (!step.scrolls) {
      EXPECT_LE(menu->content_h, menu->inner_h + 1) << "tiles cut below";
    }

    // The last tile ("Disconnect") sits at the bottom right of the content.
    const int before = observer_.disconnects;
    if (step.scrolls) {
      ASSERT_TRUE(Xdotool({"mousemove", "--sync", std::to_string(info->x + step.width / 2),
                           std::to_string(info->y + step.height / 2)}));
      Frames(3);
      for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(Xdotool({"click", "5"}));
        Frames(2);
      }
      Frames(3);
    }
    menu = Menu();
    ASSERT_TRUE(menu);
    const int side = (menu->box.x1 - menu->box.x0 - 16 - (menu->scrollbar_y ? 14 : 0)) /
                     (step.scrolls ? 2 : 4);
    const int scrollbar = menu->scrollbar_y ? 14 : 0;
    EXPECT_TRUE(ClickUntil(menu->box.x1 - 8 - scrollbar - side / 4, menu->box.y1 - 8 - side / 4,
                           [&] { return observer_.disconnects > before; }))
        << "the last tile did not answer";
    RunOnMain([this] { return (overlay_->HideMainMenu(), 0); });
    Frames(2);
  }
}

// In full screen the window holds the keyboard, so that the window
// manager's shortcuts (Alt+Tab) reach the session; it lets go while the
// menu is open, while another window has the focus, and on leaving full
// screen.
TEST_F(OverlayWindowTest, FullScreenHoldsTheKeyboardExceptForTheMenuAndOtherWindows) {
  auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
  ASSERT_TRUE(info);
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(info->id)}));
  Frames(3);
  EXPECT_FALSE(KeyboardGrabbed(xvfb_->display())) << "held in a window";

  ASSERT_TRUE(RunOnMain([this] { return renderer_->ToggleFullscreen(); }));
  ASSERT_TRUE(WaitForWindowSize(kScreenWidth, kScreenHeight));
  auto held = [&](bool want) {
    return velmora::test::WaitUntil([&] {
      Frames(1);
      return KeyboardGrabbed(xvfb_->display()) == want;
    }, 5s);
  };
  EXPECT_TRUE(held(true)) << "full screen does not hold the keyboard";

  RunOnMain([this] { return (overlay_->ShowMainMenu(), 0); });
  EXPECT_TRUE(held(false)) << "still held with the menu open";
  RunOnMain([this] { return (overlay_->HideMainMenu(), 0); });
  EXPECT_TRUE(held(true)) << "not held again once the menu closed";

  {
    FocusThief thief(xvfb_->display());
    ASSERT_TRUE(thief.ok());
    EXPECT_TRUE(held(false)) << "still held while another window has the focus";
  }
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", std::to_string(info->id)}));
  EXPECT_TRUE(held(true)) << "not held again with the focus back";

  ASSERT_FALSE(RunOnMain([this] { return renderer_->ToggleFullscreen(); }));
  EXPECT_TRUE(held(false)) << "still held after leaving full screen";
}

// The put path shows what the OpenGL path shows: the same letter-boxed
// picture (a 4:3 picture in the 4:3 window stretched, then 2:1 with black
// bars) and the same overlay (the button, then the open menu over its dim
// layer), within rounding.
TEST_F(OverlayWindowTest, PutPathShowsWhatTheGlPathShows) {
  auto two_by_one = testing::GreyPicture(200, 100);
  auto draw_with = [&](const char* path, bool menu) {
    RunOnMain([&] {
      overlay_->Shutdown();
      renderer_->SetGuiRenderPass(nullptr);
      setenv("VELMORA_VIEWER_DRAW", path, 1);
      renderer_ = std::make_unique<VideoRendererMetal>();
      renderer_->Init(view_.get());
      unsetenv("VELMORA_VIEWER_DRAW");
      overlay_ = std::make_unique<ImGuiRendererOSX>(dir_.path());
      view_->overlay = overlay_.get();
      renderer_->SetGuiRenderPass(overlay_.get());
      overlay_->Init(view_.get(), renderer_->GetDevice(), nullptr, &capture_);
      overlay_->SetConnectingState("", "", false, false);
      renderer_->Draw(two_by_one.get());
      if (menu) overlay_->ShowMainMenu();
      return 0;
    });
    Frames(20);  // the dim layer at its full 0.8
    return Shot();
  };
  // The largest channel difference, and the pixels that differ by more than
  // rounding.
  auto compare = [](const velmora::test::Screenshot& a, const velmora::test::Screenshot& b) {
    int differing = 0, worst = 0;
    for (int y = 0; y < a.height; ++y) {
      for (int x = 0; x < a.width; ++x) {
        const auto p = a.At(x, y), q = b.At(x, y);
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(p[c] - q[c]));
        worst = std::max(worst, d);
        differing += d > 3;
      }
    }
    return std::pair<int, int>(differing, worst);
  };
  std::vector<velmora::test::Screenshot> on_gl;
  for (bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "menu open" : "button only");
    const velmora::test::Screenshot gl = draw_with("gl", menu);
    on_gl.push_back(gl);
    ASSERT_EQ(RunOnMain([this] { return renderer_->drawing_path(); }),
              VideoRendererMetal::DrawingPath::kOpenGL);
    const velmora::test::Screenshot put = draw_with("put", menu);
    ASSERT_EQ(RunOnMain([this] { return renderer_->drawing_path(); }),
              VideoRendererMetal::DrawingPath::kSharedMemoryPut);
    ASSERT_EQ(gl.width, put.width);
    ASSERT_EQ(gl.height, put.height);
    int differing = 0, worst = 0;
    for (int y = 0; y < gl.height; ++y) {
      for (int x = 0; x < gl.width; ++x) {
        const auto a = gl.At(x, y), b = put.At(x, y);
        int d = 0;
        for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(a[c] - b[c]));
        worst = std::max(worst, d);
        differing += d > 3;
      }
    }
    EXPECT_EQ(differing, 0) << "largest difference " << worst;
    // Bars black (or dimmed black), picture grey, overlay drawn.
    const auto bar = put.At(kWidth / 2, 20), middle = put.At(20, kHeight / 2);
    EXPECT_LE(bar[0], 2);
    EXPECT_NEAR(middle[0], menu ? 128 * 2 / 10 : 128, 4);
    auto button = WindowBox("##MenuButton");
    ASSERT_TRUE(button);
    EXPECT_GT(BrightPixels(put, *button, menu ? 40 : 200), 30) << "no button";
  }

  // A window without OpenGL shows the same, the overlay rasterised on the
  // CPU: within rounding but where edges and glyphs are interpolated.
  CloseWindow();
  OpenWindow(/*opengl=*/false);
  for (bool menu : {false, true}) {
    SCOPED_TRACE(menu ? "menu open, no OpenGL" : "button only, no OpenGL");
    const velmora::test::Screenshot cpu = draw_with("put", menu);
    ASSERT_EQ(RunOnMain([this] { return renderer_->drawing_path(); }),
              VideoRendererMetal::DrawingPath::kSharedMemoryPut);
    const velmora::test::Screenshot& gl = on_gl[menu ? 1 : 0];
    ASSERT_EQ(gl.width, cpu.width);
    ASSERT_EQ(gl.height, cpu.height);
    const auto [differing, worst] = compare(gl, cpu);
    EXPECT_LE(differing, gl.width * gl.height / 500) << "largest difference " << worst;
    auto button = WindowBox("##MenuButton");
    ASSERT_TRUE(button);
    EXPECT_GT(BrightPixels(cpu, *button, menu ? 40 : 200), 30) << "no button";
  }
}

}  // namespace
}  // namespace remoting

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace remoting {
namespace {

// A window manager names its check window on the root window.
bool WindowManagerRunning(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False,
                                        XA_WINDOW, &type, &format, &count, &after,
                                        &data) == Success &&
                     type == XA_WINDOW && count == 1;
  if (data) XFree(data);
  XCloseDisplay(dpy);
  return found;
}

bool KeyboardGrabbed(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const int result = XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync,
                                   CurrentTime);
  if (result == GrabSuccess) XUngrabKeyboard(dpy, CurrentTime);
  XCloseDisplay(dpy);
  return result == AlreadyGrabbed;
}

FocusThief::FocusThief(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  display_ = dpy;
  window_ = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, 0, 0);
  XMapRaised(dpy, window_);
  XSync(dpy, False);
  // Mapped before it can take the focus.
  for (int i = 0; i < 100; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(dpy, window_, &attributes) && attributes.map_state == IsViewable) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XSetInputFocus(dpy, window_, RevertToParent, CurrentTime);
  XSync(dpy, False);
}

FocusThief::~FocusThief() {
  if (!display_) return;
  auto* dpy = static_cast<Display*>(display_);
  if (window_) XDestroyWindow(dpy, window_);
  XCloseDisplay(dpy);
}

}  // namespace
}  // namespace remoting
