// The overlay's touch-device mode on a real overlay drawn by the real
// renderer in a window on a private X display: finger events from the
// window system's touch records go through the overlay's routing to the
// on-screen keyboard and the touch controls; the editors and the menu are
// used with real clicks and drags from xdotool.
#include <SDL.h>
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
#include "remoting/src/remoting_impl/gui/touch_input.h"
#include "remoting/src/remoting_impl/input_handlers/testing/recording_channel.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"
#include "remoting/src/remoting_impl/video_resources/video_resource_pixel_buffer.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace remoting {
namespace {

using window_x11::testing::RunOnMain;
using testing::GreyPicture;
using testing::OverlayTestView;
using testing::StubCapture;

using namespace std::chrono_literals;
using Observer = InputDispatcherObserver;
using Message = remoting_proto::ControlMessage;

constexpr char kTitle[] = "Touch overlay test";
constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr char kAppId[] = "12345";

// The input handler's place: what the touch controls hand it.
struct GamepadRecorder : InputDispatcherObserver {
  struct Change {
    uint8_t index;
    GamepadState state;
  };
  std::vector<Change> changes;
  bool OnInputEvent(const InputEventType&, const InputEvent&) override { return false; }
  void OnGamepadConnectionChanged(uint8_t, bool) override {}
  void OnGamepadStateChanged(uint8_t index, GamepadState* states) override {
    changes.push_back({index, states[index]});
  }
};

Message Key(uint32_t code, bool down) {
  Message m;
  m.mutable_keyboard_message()->set_event_type(down ? remoting_proto::kKeyDown
                                                    : remoting_proto::kKeyUp);
  m.mutable_keyboard_message()->set_scan_code(code);
  return m;
}

Message Mouse(remoting_proto::MouseEvent type) {
  Message m;
  m.mutable_mouse_message()->set_event_type(type);
  m.mutable_mouse_message()->set_delta_x(0);
  m.mutable_mouse_message()->set_delta_y(0);
  return m;
}

std::vector<std::string> Bytes(const std::vector<Message>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.DebugString());
  return out;
}

struct Box {
  float x0, y0, x1, y1;
  float cx() const { return (x0 + x1) / 2.f; }
  float cy() const { return (y0 + y1) / 2.f; }
};

class TouchGlTest : public ::testing::Test {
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
      picture_ = GreyPicture(320, 240);
      MakeOverlay();
      return true;
    });
    ASSERT_TRUE(ok) << "no GL context";
    ASSERT_TRUE(velmora::test::WaitUntil([] {
      auto info = velmora::test::FindXWindow(xvfb_->display(), kTitle);
      return info && info->mapped;
    }));
    Connected();
  }

  void TearDown() override {
    RunOnMain([this] {
      DropOverlay();
      renderer_.reset();
      if (window_) window_->Close();
      window_.reset();
      view_.reset();
      return 0;
    });
  }

  // Main thread. A session's overlay in touch-device mode, connected.
  void MakeOverlay() {
    overlay_ = std::make_unique<ImGuiRendererOSX>(dir_.path(), /*touch_device_mode=*/true);
    view_->overlay = overlay_.get();
    renderer_->SetGuiRenderPass(overlay_.get());
    overlay_->Init(view_.get(), renderer_->GetDevice(), nullptr, &capture_);
    overlay_->LoadSettings();
    overlay_->SetAppId(kAppId);
    overlay_->SetDataChannel(channel_.proxy());
    overlay_->SetVirtualInputOutput(&gamepad_recorder_, gamepads_);
    renderer_->Draw(picture_.get());
  }
  void DropOverlay() {
    overlay_->Shutdown();
    renderer_->SetGuiRenderPass(nullptr);
    view_->overlay = nullptr;
    overlay_.reset();
  }
  // The viewer restarted: a new overlay over the same storage folder.
  void Restart() {
    RunOnMain([this] {
      DropOverlay();
      MakeOverlay();
      return 0;
    });
    Connected();
  }
  void Connected() {
    overlay_->SetConnectingState("", "", false, false);
    Frames(3);
  }

  void Frames(int n) {
    for (int i = 0; i < n; ++i) RunOnMain([this] { return (renderer_->DrawOnMain(), 0); });
  }

  // One finger event as the window system reports it, through the
  // overlay's routing; true when the overlay kept it.
  bool Finger(uint32_t type, float x, float y, int64_t finger = 1) {
    return RunOnMain([&] {
      SDL_Event e{};
      e.type = type;
      e.tfinger.touchId = 1;
      e.tfinger.fingerId = finger;
      e.tfinger.x = x / kWidth;
      e.tfinger.y = y / kHeight;
      e.tfinger.timestamp = SDL_GetTicks();
      Observer::InputEvent event;
      if (!touch_.Translate(&e, kWidth, kHeight, &event)) return false;
      return overlay_->OnInputEvent(Observer::kInputEventMotion, event);
    });
  }
  bool Down(float x, float y, int64_t finger = 1) { return Finger(SDL_FINGERDOWN, x, y, finger); }
  bool Move(float x, float y, int64_t finger = 1) { return Finger(SDL_FINGERMOTION, x, y, finger); }
  bool Up(float x, float y, int64_t finger = 1) { return Finger(SDL_FINGERUP, x, y, finger); }

  std::vector<Message> Sent() { return channel_.Take(); }
  std::vector<GamepadRecorder::Change> TakeGamepad() {
    return RunOnMain([this] { return std::exchange(gamepad_recorder_.changes, {}); });
  }

  // Adds a control and puts it at (x, y) before it is first drawn.
  void AddControl(const std::string& label, uint32_t scan, int32_t pad, uint8_t mouse,
                  uint8_t stick, float x, float y, uint8_t mode = TouchControls::kPush) {
    RunOnMain([&] {
      TouchControls& tc = overlay_->touch_controls();
      tc.AddTouchControl(label, scan, pad, mouse, stick);
      tc.mutable_controls().back().pos = ImVec2(x, y);
      tc.mutable_controls().back().button_mode = mode;
      return 0;
    });
    Frames(2);
  }
  std::vector<TouchControls::TouchControl> Controls() {
    return RunOnMain([this] { return overlay_->touch_controls().controls(); });
  }

  std::optional<Box> WindowBox(const std::string& name) {
    return RunOnMain([name]() -> std::optional<Box> {
      ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
      if (!w || !w->Active) return std::nullopt;
      return Box{w->Pos.x, w->Pos.y, w->Pos.x + w->Size.x, w->Pos.y + w->Size.y};
    });
  }
  // The content rectangle of a window, or of the innermost open popup.
  std::optional<Box> ContentBox(const std::string& name) {
    return RunOnMain([name]() -> std::optional<Box> {
      ImGuiContext& g = *ImGui::GetCurrentContext();
      ImGuiWindow* w = nullptr;
      if (name.empty()) {
        if (!g.OpenPopupStack.empty()) w = g.OpenPopupStack.back().Window;
      } else {
        w = ImGui::FindWindowByName(name.c_str());
      }
      if (!w || !w->Active) return std::nullopt;
      const ImRect r = w->InnerRect;
      return Box{r.Min.x + w->WindowPadding.x, r.Min.y + w->WindowPadding.y,
                 r.Max.x - w->WindowPadding.x, r.Max.y - w->WindowPadding.y};
    });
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
  // Moves the X pointer over the window (a real pointer warp on the
  // server, which the window system then reports like any move).
  void MouseTo(float x, float y) {
    RunOnMain([this, x, y] {
      SDL_WarpMouseInWindow(static_cast<SDL_Window*>(window_->native_handle()),
                            static_cast<int>(x), static_cast<int>(y));
      return 0;
    });
    Frames(2);
  }
  // A real click, with frames drawn until `done`.
  bool ClickUntil(float x, float y, const std::function<bool()>& done) {
    MouseTo(x, y);
    Frames(1);
    Xdotool({"click", "1"});
    for (int i = 0; i < 100; ++i) {
      Frames(1);
      if (RunOnMain(done)) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  void Click(float x, float y) {
    MouseTo(x, y);
    Xdotool({"click", "1"});
    Frames(4);
  }
  // A real drag with the left button, in small steps.
  void Drag(float x0, float y0, float x1, float y1) {
    MouseTo(x0, y0);
    Xdotool({"mousedown", "1"});
    Frames(2);
    for (int i = 1; i <= 5; ++i) {
      MouseTo(x0 + (x1 - x0) * i / 5.f, y0 + (y1 - y0) * i / 5.f);
    }
    Xdotool({"mouseup", "1"});
    Frames(3);
  }
  // The library item under the pointer after the last frame.
  ImGuiID Hovered() {
    return RunOnMain([] { return ImGui::GetCurrentContext()->HoveredId; });
  }
  // Walks the pointer down the middle of `box` and returns the centre of
  // each distinct item it hovers, top to bottom.
  std::vector<std::pair<float, float>> ItemsDown(const Box& box, float x) {
    std::vector<std::pair<float, float>> found;  // (top, bottom)
    ImGuiID last = 0;
    for (float y = box.y0 + 2; y < box.y1; y += 4) {
      MouseTo(x, y);
      const ImGuiID id = Hovered();
      if (id != 0 && id != last) found.push_back({y, y});
      if (id != 0 && id == last) found.back().second = y;
      last = id;
    }
    return found;
  }
  // Clicks the n-th item (0-based) down the middle of the innermost popup.
  void ClickPopupItem(int n) {
    Frames(3);  // a new popup measures itself first
    auto popup = ContentBox("");
    ASSERT_TRUE(popup);
    auto items = ItemsDown(*popup, popup->cx());
    ASSERT_GT(static_cast<int>(items.size()), n);
    Click(popup->cx(), (items[n].first + items[n].second) / 2.f);
  }
  // The menu from the floating button.
  void OpenMenu() {
    auto button = WindowBox("##MenuButton");
    ASSERT_TRUE(button);
    ASSERT_TRUE(ClickUntil(button->cx(), button->cy(),
                           [this] { return overlay_->IsMainMenuVisible(); }));
    Frames(2);
  }
  // The centre of menu tile (row, column); in touch-device mode two rows of
  // three.
  std::pair<float, float> MenuTile(int row, int column) {
    auto menu = ContentBox("MainMenu");
    EXPECT_TRUE(menu);
    const float spacing = 8.f;  // the style's item spacing
    return {menu->x0 + column * (100 + spacing) + 50,
            menu->y1 - (1 - row) * (100 + spacing) - 50};
  }
  void OpenEditor() {
    OpenMenu();
    auto [x, y] = MenuTile(0, 1);
    ASSERT_TRUE(ClickUntil(x, y, [this] { return overlay_->touch_editor_open(); }));
    Frames(2);
  }
  // The centre of editor tile n.
  std::pair<float, float> EditorTile(int n) {
    auto box = ContentBox("Touch controls editor");
    EXPECT_TRUE(box);
    return {box->x0 + n * (50 + 8) + 25, box->y0 + 25};
  }

  static velmora::test::XvfbDisplay* xvfb_;
  static std::thread* loop_;
  velmora::test::TempDir dir_{"velmora-touch"};
  std::unique_ptr<window_x11::Window> window_;
  std::shared_ptr<OverlayTestView> view_;
  std::unique_ptr<VideoRendererMetal> renderer_;
  std::unique_ptr<ImGuiRendererOSX> overlay_;
  std::unique_ptr<VideoResourcePixelBuffer> picture_;
  StubCapture capture_;
  testing::RecordingChannel channel_;
  GamepadRecorder gamepad_recorder_;
  GamepadState gamepads_[Observer::kMaxGamepads];
  TouchInputTranslator touch_;
};

velmora::test::XvfbDisplay* TouchGlTest::xvfb_ = nullptr;
std::thread* TouchGlTest::loop_ = nullptr;

// The on-screen keyboard.

TEST_F(TouchGlTest, EveryKeySendsTheScanCodeOfItsLabelAsPressAndRelease) {
  struct Expected {
    const char* label;
    uint32_t code;
  };
  // Top row to bottom row, as drawn. The navigation keys carry the extended
  // codes, never the keypad's.
  const std::vector<std::vector<Expected>> rows = {
      {{"Esc", 0x01}, {"F1", 0x3B}, {"F2", 0x3C}, {"F3", 0x3D}, {"F4", 0x3E}, {"F5", 0x3F},
       {"F6", 0x40}, {"F7", 0x41}, {"F8", 0x42}, {"F9", 0x43}, {"F10", 0x44}, {"F11", 0x57},
       {"F12", 0x58}, {"Delete", 0xE053}},
      {{"`", 0x29}, {"1", 0x02}, {"2", 0x03}, {"3", 0x04}, {"4", 0x05}, {"5", 0x06},
       {"6", 0x07}, {"7", 0x08}, {"8", 0x09}, {"9", 0x0A}, {"0", 0x0B}, {"-", 0x0C},
       {"=", 0x0D}, {"Bcks", 0x0E}, {"Home", 0xE047}},
      {{"Tab", 0x0F}, {"q", 0x10}, {"w", 0x11}, {"e", 0x12}, {"r", 0x13}, {"t", 0x14},
       {"y", 0x15}, {"u", 0x16}, {"i", 0x17}, {"o", 0x18}, {"p", 0x19}, {"[", 0x1A},
       {"]", 0x1B}, {"\\", 0x2B}, {"PgUp", 0xE049}},
      {{"Caps", 0x3A}, {"a", 0x1E}, {"s", 0x1F}, {"d", 0x20}, {"f", 0x21}, {"g", 0x22},
       {"h", 0x23}, {"j", 0x24}, {"k", 0x25}, {"l", 0x26}, {";", 0x27}, {"'", 0x28},
       {"Enter", 0x1C}, {"PgDn", 0xE051}},
      {{"Shift", 0x2A}, {"z", 0x2C}, {"x", 0x2D}, {"c", 0x2E}, {"v", 0x2F}, {"b", 0x30},
       {"n", 0x31}, {"m", 0x32}, {",", 0x33}, {".", 0x34}, {"/", 0x35}, {"Shift", 0x36},
       {"\u2191", 0xE048}, {"End", 0xE04F}},
      {{"Ctrl", 0x1D}, {"Wnd", 0xE05B}, {"Alt", 0x38}, {"Space", 0x39}, {"AltGr", 0xE038},
       {"Ctrl", 0xE01D}, {"\u2190", 0xE04B}, {"\u2193", 0xE050}, {"\u2192", 0xE04D}},
  };
  RunOnMain([this] { return (overlay_->virtual_keyboard().SetVisible(true), 0); });
  Frames(3);

  // 600 x 240 dp, centred at the bottom, 2 dp above the edge.
  auto window = WindowBox("Keyboard");
  ASSERT_TRUE(window);
  EXPECT_FLOAT_EQ(window->x1 - window->x0, 600);
  EXPECT_FLOAT_EQ(window->y1 - window->y0, 240);
  EXPECT_FLOAT_EQ(window->x0, (kWidth - 600) / 2);
  EXPECT_FLOAT_EQ(window->y1, kHeight - 2);

  const auto keys = RunOnMain([this] { return overlay_->virtual_keyboard().rows(); });
  ASSERT_EQ(keys.size(), rows.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(keys[r].size(), rows[r].size()) << "row " << r;
    float width = 0;
    for (size_t k = 0; k < rows[r].size(); ++k) {
      const auto& key = keys[r][k];
      SCOPED_TRACE(key.id_label);
      EXPECT_EQ(key.label, rows[r][k].label);
      width += key.w;
      // Each key inside the window, in its row.
      EXPECT_GE(key.x, window->x0);
      EXPECT_LE(key.x + key.w, window->x1 + 0.5f);
      EXPECT_GT(key.y, window->y0);
      const float x = key.x + key.w / 2, y = key.y + key.h / 2;
      EXPECT_TRUE(Down(x, y)) << "a touch on a key is the keyboard's";
      EXPECT_FALSE(Up(x, y)) << "its lift goes on";
      EXPECT_EQ(Bytes(Sent()), Bytes({Key(rows[r][k].code, true), Key(rows[r][k].code, false)}));
    }
    // The keys and their gaps fill the row (the first row is 60/64 wide).
    const float expected = 600.f * (r == 0 ? 60.f / 64.f : 1.f) - 2.f * (rows[r].size() - 1);
    EXPECT_NEAR(width, expected, 1.0f) << "row " << r;
  }
  // Shift and caps lock only change the labels shown.
  Down(keys[4][0].x + 5, keys[4][0].y + 5);
  EXPECT_TRUE(RunOnMain([this] { return overlay_->virtual_keyboard().shift(); }));
  Up(keys[4][0].x + 5, keys[4][0].y + 5);
  EXPECT_FALSE(RunOnMain([this] { return overlay_->virtual_keyboard().shift(); }));
  Sent();
}

TEST_F(TouchGlTest, TwoFingersOnTwoKeysAreReleasedEachByItsOwnLift) {
  RunOnMain([this] { return (overlay_->virtual_keyboard().SetVisible(true), 0); });
  Frames(3);
  const auto keys = RunOnMain([this] { return overlay_->virtual_keyboard().rows(); });
  const auto& a = keys[3][1];  // a
  const auto& w = keys[2][2];  // w
  EXPECT_TRUE(Down(a.x + 3, a.y + 3, 7));
  EXPECT_TRUE(Down(w.x + 3, w.y + 3, 8));
  Up(a.x + 3, a.y + 3, 8);  // finger 8 lifts: only w
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x1E, true), Key(0x11, true), Key(0x11, false)}));
  Up(a.x + 3, a.y + 3, 7);
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x1E, false)}));
  // Hidden, the keyboard ignores touches.
  RunOnMain([this] { return (overlay_->virtual_keyboard().SetVisible(false), 0); });
  Frames(2);
  Down(a.x + 3, a.y + 3);
  Up(a.x + 3, a.y + 3);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(TouchGlTest, PromptModeRecordsTheKeyInsteadOfSendingIt) {
  RunOnMain([this] {
    return (overlay_->virtual_keyboard().OpenPromptMode("Add keyboard button"), 0);
  });
  Frames(3);
  EXPECT_TRUE(WindowBox("Add keyboard button")) << "the prompt is the window's title";
  const auto keys = RunOnMain([this] { return overlay_->virtual_keyboard().rows(); });
  const auto& enter = keys[3][12];
  ASSERT_EQ(enter.label, "Enter");
  Down(enter.x + 5, enter.y + 5);
  EXPECT_EQ(RunOnMain([this] { return overlay_->virtual_keyboard().GetPromptScanCode(); }), 0u)
      << "recorded on the release";
  Up(enter.x + 5, enter.y + 5);
  EXPECT_TRUE(Sent().empty());
  RunOnMain([this] {
    VirtualKeyboard& k = overlay_->virtual_keyboard();
    EXPECT_TRUE(k.IsPromptMode());
    EXPECT_EQ(k.GetPromptScanCode(), 0x1Cu);
    EXPECT_EQ(k.GetPromptLabel(), "Enter");
    k.SetVisible(false);
    EXPECT_FALSE(k.IsPromptMode());
    EXPECT_EQ(k.GetPromptScanCode(), 0u);
    EXPECT_EQ(k.GetPromptLabel(), "Enter");
    EXPECT_EQ(k.title(), "Keyboard");
    return 0;
  });
}

// Touch controls.

TEST_F(TouchGlTest, EachControlKindSendsWhatItStandsFor) {
  AddControl("Q", 0x10, 0, 0, 0, 20, 100);
  AddControl("LMB", 0, 0, 1, 0, 80, 100);
  AddControl("RMB", 0, 0, 2, 0, 140, 100);
  AddControl("MMB", 0, 0, 3, 0, 200, 100);
  AddControl("A", 0, 0x1000, 0, 0, 260, 100);
  AddControl("LT", 0, TouchControls::kLeftTrigger, 0, 0, 320, 100);
  AddControl("LEFT", 0, 0, 0, TouchControls::kJoystickLeft, 20, 300);
  AddControl("WSAD", 0, 0, 0, TouchControls::kJoystickWSAD, 200, 300);
  const auto controls = Controls();
  ASSERT_EQ(controls.size(), 8u);
  EXPECT_EQ(controls[0].size.x, 50);
  EXPECT_EQ(controls[6].size.x, 100) << "sticks are 100 dp";
  EXPECT_EQ(controls[5].icon, 0xEED2u) << "the left trigger's icon";
  auto centre = [&](int i) {
    return std::pair<float, float>(controls[i].pos.x + controls[i].size.x / 2,
                                   controls[i].pos.y + controls[i].size.y / 2);
  };
  auto tap_down = [&](int i) {
    auto [x, y] = centre(i);
    EXPECT_TRUE(Down(x, y)) << "kept from the input handler";
  };
  auto tap_up = [&](int i) {
    auto [x, y] = centre(i);
    EXPECT_TRUE(Up(x, y));
  };

  velmora::test::LogCapture log;
  tap_down(0);
  EXPECT_TRUE(log.Has("Control pressed control_0"));
  tap_up(0);
  EXPECT_TRUE(log.Has("Control released control_0"));
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x10, true), Key(0x10, false)}));

  const std::pair<int, std::pair<remoting_proto::MouseEvent, remoting_proto::MouseEvent>>
      mice[] = {{1, {remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp}},
                {2, {remoting_proto::kMouseRightDown, remoting_proto::kMouseRightUp}},
                {3, {remoting_proto::kMouseMiddleDown, remoting_proto::kMouseMiddleUp}}};
  for (const auto& [i, events] : mice) {
    tap_down(i);
    tap_up(i);
    EXPECT_EQ(Bytes(Sent()), Bytes({Mouse(events.first), Mouse(events.second)})) << i;
  }

  // Gamepad button and trigger: the record, handed to the input handler.
  tap_down(4);
  auto changes = TakeGamepad();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].index, 0);
  EXPECT_EQ(changes[0].state.buttons, 0x1000u);
  EXPECT_EQ(changes[0].state.change_counter, 1u);
  tap_up(4);
  changes = TakeGamepad();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].state.buttons, 0u);
  EXPECT_EQ(changes[0].state.change_counter, 2u);
  tap_down(5);
  changes = TakeGamepad();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FLOAT_EQ(changes[0].state.left_trigger, 1.0f);
  tap_up(5);
  EXPECT_FLOAT_EQ(TakeGamepad().at(0).state.left_trigger, 0.0f);
  EXPECT_TRUE(Sent().empty()) << "gamepad output goes through the input handler";

  // Left stick: fully up is y = +1; a finger that wanders off stays clamped.
  {
    const auto& c = controls[6];
    EXPECT_TRUE(Down(c.pos.x + 50, c.pos.y + 50));
    EXPECT_TRUE(TakeGamepad().empty()) << "nothing on the press";
    EXPECT_TRUE(Move(c.pos.x + 50, c.pos.y - 40));
    changes = TakeGamepad();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FLOAT_EQ(changes[0].state.left_stick_x, 0.0f);
    EXPECT_FLOAT_EQ(changes[0].state.left_stick_y, 1.0f);
    Move(c.pos.x + 100, c.pos.y + 75);
    changes = TakeGamepad();
    EXPECT_FLOAT_EQ(changes.at(0).state.left_stick_x, 1.0f);
    EXPECT_FLOAT_EQ(changes.at(0).state.left_stick_y, -0.5f);
    EXPECT_TRUE(Up(c.pos.x + 100, c.pos.y + 75));
    changes = TakeGamepad();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_FLOAT_EQ(changes[0].state.left_stick_x, 0.0f);
    EXPECT_FLOAT_EQ(changes[0].state.left_stick_y, 0.0f);
  }
  // W/A/S/D stick: one key message per threshold crossing, four key-ups on
  // release.
  {
    const auto& c = controls[7];
    Down(c.pos.x + 50, c.pos.y + 50);
    Move(c.pos.x + 50, c.pos.y + 10);  // up past half
    Move(c.pos.x + 50, c.pos.y + 2);   // further: nothing new
    EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x11, true)}));
    Move(c.pos.x + 50, c.pos.y + 50);  // back
    EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x11, false)}));
    Move(c.pos.x + 95, c.pos.y + 95);  // down right: D then S
    EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x20, true), Key(0x1F, true)}));
    Up(c.pos.x + 95, c.pos.y + 95);
    EXPECT_EQ(Bytes(Sent()),
              Bytes({Key(0x11, false), Key(0x1F, false), Key(0x1E, false), Key(0x20, false)}));
  }
  // Outside every control the touch is not the controls'.
  EXPECT_FALSE(Down(600, 500));
  EXPECT_FALSE(Up(600, 500));
  EXPECT_TRUE(Sent().empty());
}

TEST_F(TouchGlTest, ToggleControlHoldsUntilTouchedAgainAndFingersKeepTheirControls) {
  AddControl("E", 0x12, 0, 0, 0, 100, 100, TouchControls::kToggle);
  AddControl("LEFT", 0, 0, 0, TouchControls::kJoystickLeft, 300, 100);
  AddControl("RIGHT", 0, 0, 0, TouchControls::kJoystickRight, 500, 100);
  Down(125, 125);
  Up(125, 125);
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x12, true)})) << "the lift sends nothing";
  EXPECT_TRUE(Controls()[0].active);
  Down(125, 125);
  EXPECT_FALSE(Up(125, 125)) << "no held control of that finger";
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x12, false)}));

  // Two fingers on the two sticks: each moves only its own.
  Down(350, 150, 1);
  Down(550, 150, 2);
  Move(300, 150, 2);  // finger 2 wanders left, off the right stick: clamped
  Move(400, 150, 1);
  auto changes = TakeGamepad();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_FLOAT_EQ(changes[0].state.right_stick_x, -1.0f);
  EXPECT_FLOAT_EQ(changes[0].state.left_stick_x, 0.0f);
  EXPECT_FLOAT_EQ(changes[1].state.left_stick_x, 1.0f);
  Up(400, 150, 2);
  changes = TakeGamepad();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FLOAT_EQ(changes[0].state.right_stick_x, 0.0f);
  EXPECT_FLOAT_EQ(changes[0].state.left_stick_x, 1.0f) << "finger 1 still holds the left stick";
  Up(400, 150, 1);
  EXPECT_FLOAT_EQ(TakeGamepad().at(0).state.left_stick_x, 0.0f);
}

TEST_F(TouchGlTest, LayoutMadeInTheEditorSurvivesARestart) {
  OpenEditor();
  EXPECT_FALSE(WindowBox("##MenuButton")) << "no floating button while editing";
  EXPECT_TRUE(WindowBox("##touch_editor_overlay"));
  // "Add gamepad button" -> "Left trigger" (the ninth entry).
  auto [gx, gy] = EditorTile(3);
  ASSERT_TRUE(ClickUntil(gx, gy, [] { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }));
  ClickPopupItem(8);
  // "Add keyboard button", then Space on the keyboard.
  auto [kx, ky] = EditorTile(0);
  ASSERT_TRUE(ClickUntil(kx, ky, [this] { return overlay_->virtual_keyboard().IsVisible(); }));
  Frames(2);
  EXPECT_TRUE(WindowBox("Add keyboard button"));
  const auto keys = RunOnMain([this] { return overlay_->virtual_keyboard().rows(); });
  const auto& space = keys[5][3];
  Down(space.x + 10, space.y + 5);
  Up(space.x + 10, space.y + 5);
  Frames(2);
  EXPECT_TRUE(Sent().empty()) << "a picked key is not sent";
  EXPECT_FALSE(RunOnMain([this] { return overlay_->virtual_keyboard().IsVisible(); }));

  auto controls = Controls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].label, "LT");
  EXPECT_EQ(controls[0].gamepad_button, -1);
  EXPECT_EQ(controls[1].label, "Space");
  EXPECT_EQ(controls[1].scan_code, 0x39u);
  EXPECT_EQ(controls[1].icon, 0xE256u);
  EXPECT_EQ(controls[1].pos.x, kWidth / 2);
  EXPECT_EQ(controls[1].pos.y, kHeight / 2);
  // Moved apart, then a tap on the dimmed background ends editing and saves.
  Drag(controls[1].pos.x + 25, controls[1].pos.y + 25, 225, 425);
  velmora::test::LogCapture log;
  ASSERT_TRUE(ClickUntil(60, 560, [this] { return !overlay_->touch_editor_open(); }));
  const std::string path = dir_.File(std::string("touch_layout_") + kAppId + ".bin");
  EXPECT_TRUE(log.Has("Saving touch layout to: " + path));
  remoting_proto::TouchScreenLayout stored;
  ASSERT_TRUE(stored.ParseFromString(velmora::test::ReadFile(path)));
  ASSERT_EQ(stored.controls_size(), 2);
  EXPECT_FALSE(stored.controls(0).has_scan_code()) << "only kinds that are not zero";
  EXPECT_TRUE(stored.controls(0).has_button_mode());
  const auto moved = Controls()[1];
  EXPECT_NEAR(moved.pos.x, 200, 3);
  EXPECT_NEAR(moved.pos.y, 400, 3);

  Restart();
  controls = Controls();
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].id, "control_0") << "ids restart at each load";
  EXPECT_EQ(controls[0].icon, 0xEED2u);
  EXPECT_EQ(controls[0].gamepad_button, -1);
  EXPECT_EQ(controls[1].id, "control_1");
  EXPECT_EQ(controls[1].scan_code, 0x39u);
  EXPECT_NEAR(controls[1].pos.x, moved.pos.x, 0.01);
  EXPECT_NEAR(controls[1].pos.y, moved.pos.y, 0.01);
  EXPECT_NEAR(controls[1].size.x, 50, 0.01);
  // And it works after the restart.
  EXPECT_TRUE(Down(moved.pos.x + 25, moved.pos.y + 25));
  EXPECT_TRUE(Up(moved.pos.x + 25, moved.pos.y + 25));
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x39, true), Key(0x39, false)}));
}

TEST_F(TouchGlTest, EditModeMovesResizesAndDeletesControlsAndSendsNothing) {
  // Below the editor window, which opens at the top left.
  AddControl("Q", 0x10, 0, 0, 0, 100, 250);
  AddControl("WSAD", 0, 0, 0, TouchControls::kJoystickWSAD, 300, 250);
  OpenEditor();
  EXPECT_TRUE(RunOnMain([this] { return overlay_->touch_controls().edit_mode(); }));
  // A touch in edit mode sends nothing.
  Down(125, 290);
  Up(125, 290);
  EXPECT_TRUE(Sent().empty());

  Drag(125, 290, 225, 340);  // below the small buttons
  auto controls = Controls();
  EXPECT_NEAR(controls[0].pos.x, 200, 3);
  EXPECT_NEAR(controls[0].pos.y, 300, 3);
  // The lower-right corner resizes.
  Drag(397, 347, 437, 377);
  controls = Controls();
  EXPECT_NEAR(controls[1].size.x, 140, 4);
  EXPECT_NEAR(controls[1].size.y, 130, 4);
  EXPECT_NEAR(controls[1].pos.x, 300, 1) << "resizing keeps the corner";

  // "P" switches to toggle; "×" deletes.
  ASSERT_TRUE(ClickUntil(controls[0].pos.x + 9, controls[0].pos.y + 9,
                         [] { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }));
  ClickPopupItem(1);  // "Toggle"
  EXPECT_EQ(Controls()[0].button_mode, TouchControls::kToggle);
  const float side = RunOnMain([] { return ImGui::CalcTextSize("\u00d7").y; });
  Click(controls[1].pos.x + controls[1].size.x - 5 - side / 2, controls[1].pos.y + 5 + side / 2);
  controls = Controls();
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].id, "control_0");

  // "Sensitivity" opens its popup over the editor, which stays open.
  auto [sx, sy] = EditorTile(5);
  ASSERT_TRUE(
      ClickUntil(sx, sy, [] { return !ImGui::GetCurrentContext()->OpenPopupStack.empty(); }));
  EXPECT_TRUE(overlay_->touch_editor_open());
  Click(sx, sy);  // a click outside closes the popup

  // The close tile leaves edit mode and saves.
  auto [cx, cy] = EditorTile(6);
  ASSERT_TRUE(ClickUntil(cx, cy, [this] { return !overlay_->touch_editor_open(); }));
  EXPECT_FALSE(RunOnMain([this] { return overlay_->touch_controls().edit_mode(); }));
  remoting_proto::TouchScreenLayout stored;
  ASSERT_TRUE(stored.ParseFromString(
      velmora::test::ReadFile(dir_.File(std::string("touch_layout_") + kAppId + ".bin"))));
  ASSERT_EQ(stored.controls_size(), 1);
  EXPECT_NEAR(stored.controls(0).pos_x(), 200.f / kWidth, 0.005);
  EXPECT_EQ(stored.controls(0).button_mode(), remoting_proto::kToggle);
  // Outside edit mode the control works again, as a toggle now.
  Down(225, 325);
  Up(225, 325);
  EXPECT_EQ(Bytes(Sent()), Bytes({Key(0x10, true)}));
  // Added later in the session, a control does not reuse a deleted id.
  AddControl("LMB", 0, 0, 1, 0, 500, 400);
  EXPECT_EQ(Controls().back().id, "control_2");
}

// The menu and the gamepad mapping editor.

TEST_F(TouchGlTest, MenuShowsTwoRowsOfThreeTouchDeviceTiles) {
  OpenMenu();
  const char* labels[2][3] = {{"Video settings", "Touch controls", "Relative mouse"},
                              {"Stretch video", "Show keyboard", "Disconnect"}};
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 3; ++column) {
      auto [x, y] = MenuTile(row, column);
      MouseTo(x, y);
      const char* label = labels[row][column];
      const ImGuiID want = RunOnMain([label] {
        ImGuiWindow* menu = ImGui::FindWindowByName("MainMenu");
        return menu ? menu->GetID(label) : 0;
      });
      EXPECT_EQ(Hovered(), want) << label << " at " << x << "," << y << " menu "
                                 << RunOnMain([] {
                                      ImGuiContext& g = *ImGui::GetCurrentContext();
                                      ImGuiWindow* m = ImGui::FindWindowByName("MainMenu");
                                      return std::string(g.HoveredWindow ? g.HoveredWindow->Name : "none") + " wsmp " + std::to_string(g.IO.WantSetMousePos) + " navdirty " + std::to_string(g.NavMousePosDirty) + " navwin " + (g.NavWindow ? g.NavWindow->Name : "-") + " hl " + std::to_string(g.NavDisableHighlight) + std::to_string(g.NavDisableMouseHover) +
                                             " mouse " + std::to_string(g.IO.MousePos.x) + "," +
                                             std::to_string(g.IO.MousePos.y) + " menu " +
                                             std::to_string(m->Pos.x) + "," + std::to_string(m->Pos.y) +
                                             " " + std::to_string(m->Size.x) + "x" +
                                             std::to_string(m->Size.y);
                                    });
    }
  }
  // "Show keyboard" shows the keyboard and leaves the menu.
  auto [x, y] = MenuTile(1, 1);
  ASSERT_TRUE(ClickUntil(x, y, [this] { return overlay_->virtual_keyboard().IsVisible(); }));
  EXPECT_FALSE(overlay_->IsMainMenuVisible());
  EXPECT_TRUE(WindowBox("Keyboard"));
}

TEST_F(TouchGlTest, GamepadMappingEditorPicksAKeyAndStartsFromTheDefaults) {
  using Map = std::map<GamepadMappingEditor::GamepadButton, std::string>;
  const Map defaults{{0, "A"}, {1, "B"}, {2, "X"}, {3, "Y"}};
  EXPECT_EQ(RunOnMain([this] { return overlay_->gamepad_mapping_editor().mappings(); }),
            defaults);
  EXPECT_EQ(GamepadMappingEditor::ButtonToString(7), "");
  RunOnMain([this] { return (overlay_->SetGamepadEditorOpen(true), 0); });
  Frames(3);
  auto box = ContentBox("Gamepad mapping editor");
  ASSERT_TRUE(box);
  // The mapping buttons, top to bottom, in the second column.
  const float column = box->x0 + (box->x1 - box->x0) * 0.5f + 6;
  auto rows = ItemsDown(*box, column);
  ASSERT_GE(rows.size(), 4u);

  // Row B -> "Mouse buttons" -> "Set right mouse button".
  Click(column, (rows[1].first + rows[1].second) / 2);
  ClickPopupItem(2);  // the submenu "Mouse buttons" opens
  ClickPopupItem(2);  // its third entry
  Map want = defaults;
  want[1] = "RMB";
  EXPECT_EQ(RunOnMain([this] { return overlay_->gamepad_mapping_editor().mappings(); }), want);

  // Row Y -> "Set keyboard button" -> q on the keyboard. The keyboard
  // takes the focus as it appears, which closes the popup; the picked key
  // waits in the keyboard until the row's popup is open again.
  const float row_y = (rows[3].first + rows[3].second) / 2;
  Click(column, row_y);
  ClickPopupItem(1);
  ASSERT_TRUE(RunOnMain([this] { return overlay_->virtual_keyboard().IsPromptMode(); }));
  EXPECT_TRUE(WindowBox("Set keyboard button"));
  const auto keys = RunOnMain([this] { return overlay_->virtual_keyboard().rows(); });
  Down(keys[2][1].x + 5, keys[2][1].y + 5);
  Up(keys[2][1].x + 5, keys[2][1].y + 5);
  Frames(2);
  EXPECT_EQ(RunOnMain([this] { return overlay_->gamepad_mapping_editor().mappings(); }), want);
  Click(column, row_y);
  want[3] = "q";
  EXPECT_EQ(RunOnMain([this] { return overlay_->gamepad_mapping_editor().mappings(); }), want);
  EXPECT_FALSE(RunOnMain([this] { return overlay_->virtual_keyboard().IsVisible(); }));
  EXPECT_TRUE(Sent().empty());

  // A new session starts from the defaults again.
  Restart();
  EXPECT_EQ(RunOnMain([this] { return overlay_->gamepad_mapping_editor().mappings(); }),
            defaults);
}

}  // namespace
}  // namespace remoting
