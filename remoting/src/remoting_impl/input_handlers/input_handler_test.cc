// The viewer input handler against a recording data channel, overlay and
// cursor capture.
#include "remoting/src/remoting_impl/input_handlers/input_handler.h"
#include "remoting/src/remoting_impl/video_renderers/video_placement.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <tuple>

#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_base.h"
#include "remoting/src/remoting_impl/input_handlers/testing/recording_channel.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using Observer = InputDispatcherObserver;
using remoting_proto::ControlMessage;
using velmora::test::WaitUntil;

class RecordingOverlay : public ImGuiRendererBase {
 public:
  void SetGuiObserver(GuiObserver*) override {}
  void SetAppId(const std::string&) override {}
  void SetConnectingState(const std::string&, const std::string&, bool, bool) override {}
  void SetDataChannel(std::weak_ptr<DataChannelProxy>) override {}
  bool HandleWindowMessage(const WindowMessage&) override { return false; }
  void ShowMainMenu() override {
    menu_policy = sched_getscheduler(0);
    ++menus;
  }
  void PostMenuNotification(bool gamepad) override { ++(gamepad ? gamepad_hints : key_hints); }
  void PostCursorCaptureNotification() override { ++capture_toasts; }
  void SetVirtualCursorPos(float x, float y, bool visible) override {
    cursor_x = x;
    cursor_y = y;
    cursor_visible = visible;
  }
  std::atomic<int> menus{0};
  std::atomic<int> menu_policy{-1};  // of the thread that opened the menu
  int key_hints = 0, gamepad_hints = 0, capture_toasts = 0;
  float cursor_x = -1, cursor_y = -1;
  bool cursor_visible = false;
};

Observer::InputEvent Motion(uint8_t kind, float x, float y, float dx = 0, float dy = 0,
                            bool mouse = true) {
  Observer::InputEventMotion m;
  m.kind = kind;
  m.x = x;
  m.y = y;
  m.dx = dx;
  m.dy = dy;
  m.mouse = mouse;
  return Observer::InputEvent(m);
}

Observer::InputEvent Button(uint8_t kind, uint8_t button) {
  Observer::InputEventMotion m;
  m.kind = kind;
  m.button = button;
  return Observer::InputEvent(m);
}

Observer::InputEvent Contact(uint8_t kind, float x, float y, int64_t time) {
  Observer::InputEventMotion m;
  m.kind = kind;
  m.x = x;
  m.y = y;
  m.time = time;
  return Observer::InputEvent(m);
}

Observer::InputEvent Key(uint32_t scan, bool up) {
  Observer::InputEventKey k;
  k.scan_code = scan;
  k.key_up = up;
  return Observer::InputEvent(k);
}

class InputHandlerTest : public ::testing::Test {
 protected:
  void Motion(const Observer::InputEvent& e) { handler_->OnInputEvent(Observer::kInputEventMotion, e); }
  void KeyEvent(uint32_t scan, bool up) { handler_->OnInputEvent(Observer::kInputEventKey, Key(scan, up)); }
  void Config(bool absolute, float sensitivity) {
    UserConfig c;
    c.mouse_mode_absolute = absolute;
    c.sensitivity = sensitivity;
    handler_->OnUserConfigChanged(c);
  }
  std::vector<remoting_proto::MouseEvent> MouseTypes(const std::vector<ControlMessage>& ms) {
    std::vector<remoting_proto::MouseEvent> out;
    for (const auto& m : ms) out.push_back(m.mouse_message().event_type());
    return out;
  }

  testing::RecordingChannel channel_;
  RecordingOverlay overlay_;
  testing::FakeCursorCapture capture_;
  std::unique_ptr<InputHandler> handler_ =
      std::make_unique<InputHandler>(channel_.proxy(), &overlay_, &capture_);
};

TEST_F(InputHandlerTest, PointerMapsIntoTheLetterBoxedPictureWithinZeroToOne) {
  struct Case {
    float x, y;
    bool has_position;
    float ax, ay;
  };
  // Before any report: the picture at (240, 0) 1920 x 1080.
  for (const Case& c : {Case{1200, 540, true, 0.5f, 0.5f}, Case{100, 540, true, 0.0f, 0.5f},
                        Case{2300, 1200, true, 1.0f, 1.0f}, Case{-3, 10, false, 0, 0},
                        Case{std::nanf(""), 10, false, 0, 0},
                        Case{std::numeric_limits<float>::infinity(), 10, false, 0, 0}}) {
    Motion(::remoting::Motion(Observer::kMotionMove, c.x, c.y, 1, 1));
    auto ms = channel_.Take();
    ASSERT_EQ(ms.size(), 1u);
    const auto& m = ms[0].mouse_message();
    EXPECT_EQ(m.has_absolute_x(), c.has_position) << c.x;
    if (c.has_position) {
      EXPECT_FLOAT_EQ(m.absolute_x(), c.ax) << c.x;
      EXPECT_FLOAT_EQ(m.absolute_y(), c.ay) << c.y;
    }
    EXPECT_EQ(m.delta_x(), 1);
  }

  // A 1920 x 1080 picture letter-boxed into a 1600 x 1200 view by the
  // renderer's own rule: bars above and below, the edges map to 0 and 1.
  const VideoPlacement r = PlaceVideo(1920, 1080, 1600, 1200, true);
  ASSERT_EQ(std::tie(r.x, r.y, r.width, r.height), std::make_tuple(0, 150, 1600, 900));
  handler_->OnVideoViewportChanged(r.x, r.y, r.width, r.height, 1920, 1080);
  struct Edge {
    float x, y, ax, ay;
  };
  for (const Edge& e : {Edge{800, 600, 0.5f, 0.5f}, Edge{800, 10, 0.5f, 0.0f},
                        Edge{800, 1190, 0.5f, 1.0f}, Edge{0, 150, 0.0f, 0.0f},
                        Edge{1600, 1050, 1.0f, 1.0f}, Edge{1599, 1049, 1599.0f / 1600, 899.0f / 900}}) {
    Motion(::remoting::Motion(Observer::kMotionMove, e.x, e.y));
    auto ms = channel_.Take();
    ASSERT_EQ(ms.size(), 1u);
    const auto& m = ms[0].mouse_message();
    EXPECT_FLOAT_EQ(m.absolute_x(), e.ax) << e.x << "," << e.y;
    EXPECT_FLOAT_EQ(m.absolute_y(), e.ay) << e.x << "," << e.y;
    EXPECT_GE(m.absolute_x(), 0.0f);
    EXPECT_LE(m.absolute_y(), 1.0f);
  }
}

TEST_F(InputHandlerTest, EmptyViewportSendsNoPointerMessages) {
  for (auto [w, h] : {std::pair{0, 1080}, std::pair{1920, 0}, std::pair{-5, 10}}) {
    handler_->OnVideoViewportChanged(0, 0, w, h, 1920, 1080);
    Motion(::remoting::Motion(Observer::kMotionMove, 10, 10, 1, 1));
    Motion(Button(Observer::kMotionButtonDown, Observer::kButtonLeft));
    Observer::InputEventMotion wheel;
    wheel.kind = Observer::kMotionWheel;
    wheel.wheel = 1;
    Motion(Observer::InputEvent(wheel));
    handler_->OnInputEvent(Observer::kInputEventPen, Observer::InputEvent(Observer::InputEventPen{}));
    EXPECT_TRUE(channel_.Take().empty()) << w << "x" << h;
  }
  // Keys still go.
  KeyEvent(0x1E, false);
  EXPECT_EQ(channel_.Take().size(), 1u);
}

TEST_F(InputHandlerTest, MoveDeltasWithSensitivityCarryTheirRemainder) {
  struct Case {
    float sensitivity, dx, dy;
    int32_t want_x, want_y;
  };
  for (const Case& c : {Case{2.0f, 3, -1.5f, 6, -3}, Case{1.0f, 7, 0, 7, 0}}) {
    handler_ = std::make_unique<InputHandler>(channel_.proxy(), &overlay_, &capture_);
    Config(true, c.sensitivity);
    Motion(::remoting::Motion(Observer::kMotionMove, 500, 500, c.dx, c.dy));
    auto ms = channel_.Take();
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].mouse_message().delta_x(), c.want_x);
    EXPECT_EQ(ms[0].mouse_message().delta_y(), c.want_y);
  }

  // 100 small moves at sensitivity 0.3 add up to 30 and -30, not 100.
  handler_ = std::make_unique<InputHandler>(channel_.proxy(), &overlay_, &capture_);
  Config(true, 0.3f);
  for (int i = 0; i < 100; ++i) Motion(::remoting::Motion(Observer::kMotionMove, 500, 500, 1, -1));
  int64_t sum_x = 0, sum_y = 0;
  for (const auto& m : channel_.Take()) {
    sum_x += m.mouse_message().delta_x();
    sum_y += m.mouse_message().delta_y();
  }
  EXPECT_EQ(sum_x, 30);
  EXPECT_EQ(sum_y, -30);

  // A single tiny move sends nothing yet; the next one completes it.
  handler_ = std::make_unique<InputHandler>(channel_.proxy(), &overlay_, &capture_);
  Config(true, 2.0f);
  Motion(::remoting::Motion(Observer::kMotionMove, 500, 500, -0.4f, 0));
  Motion(::remoting::Motion(Observer::kMotionMove, 500, 500, -0.4f, 0));
  auto ms = channel_.Take();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[0].mouse_message().delta_x(), 0);
  EXPECT_EQ(ms[1].mouse_message().delta_x(), -1);
  // Deltas that are no numbers are sent as 0.
  Motion(::remoting::Motion(Observer::kMotionMove, 500, 500, std::nanf(""), INFINITY));
  ms = channel_.Take();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].mouse_message().delta_x(), 0);
  EXPECT_EQ(ms[0].mouse_message().delta_y(), 0);
}

// A touch move of 100 points over a picture drawn 960 points wide moves the
// host's cursor by the host's screen pixels it spans. Behind a narrow link
// the host sends its 1920 x 1080 screen at one of its smaller sizes: the
// move is still scaled to the screen. A picture of any other size is a new
// screen size.
TEST_F(InputHandlerTest, TouchMovesScaleToTheHostsScreenWhilePicturesGoSmaller) {
  struct Case {
    int32_t video_width, video_height;
    int32_t want_dx;
  };
  const std::vector<Case> pictures = {
      {1920, 1080, 200},  // the screen itself
      {720, 404, 200},    // scaled down to 0.375 (even sizes)
      {960, 540, 200},    // 0.5
      {1440, 810, 200},   // 0.75
      {1920, 1080, 200},  // back at full size
      {1280, 720, 133},   // a new screen mode, no size step of 1920 x 1080
      {640, 360, 133},    // 0.5 of the new screen
      {1366, 768, 142},   // another mode
  };
  Config(false, 1.0f);
  for (const Case& c : pictures) {
    handler_->OnVideoViewportChanged(0, 0, 960, 540, c.video_width, c.video_height);
    Motion(::remoting::Motion(Observer::kMotionMove, 10, 10, 100, 0, /*mouse=*/false));
    auto ms = channel_.Take();
    ASSERT_EQ(ms.size(), 1u);
    // Whole pixels; the fraction carries to the next move.
    EXPECT_NEAR(ms[0].mouse_message().delta_x(), c.want_dx, 1)
        << c.video_width << "x" << c.video_height;
  }
  // A mouse's own deltas are never scaled.
  handler_->OnVideoViewportChanged(0, 0, 960, 540, 960, 540);
  Motion(::remoting::Motion(Observer::kMotionMove, 10, 10, 100, 0, /*mouse=*/true));
  EXPECT_EQ(channel_.Take().at(0).mouse_message().delta_x(), 100);
}

TEST_F(InputHandlerTest, ButtonsAndWheel) {
  // Absolute mode: buttons carry no position of their own, so (0, 0).
  for (auto [button, down, up] :
       {std::tuple{Observer::kButtonLeft, remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp},
        std::tuple{Observer::kButtonRight, remoting_proto::kMouseRightDown, remoting_proto::kMouseRightUp},
        std::tuple{Observer::kButtonMiddle, remoting_proto::kMouseMiddleDown,
                   remoting_proto::kMouseMiddleUp}}) {
    Motion(Button(Observer::kMotionButtonDown, button));
    Motion(Button(Observer::kMotionButtonUp, button));
    auto ms = channel_.Take();
    ASSERT_EQ(ms.size(), 2u);
    EXPECT_EQ(MouseTypes(ms), (std::vector<remoting_proto::MouseEvent>{down, up}));
    EXPECT_EQ(ms[0].mouse_message().absolute_x(), 0.0f);
    EXPECT_EQ(ms[0].mouse_message().delta_x(), 0);
  }
  for (auto [wheel, want] : {std::pair{-1.0f, -120}, std::pair{0.5f, 60}, std::pair{0.1f, 12}}) {
    Observer::InputEventMotion m;
    m.kind = Observer::kMotionWheel;
    m.wheel = wheel;
    Motion(Observer::InputEvent(m));
    auto ms = channel_.Take();
    ASSERT_EQ(ms.size(), 1u);
    EXPECT_EQ(ms[0].mouse_message().event_type(), remoting_proto::kMouseWheel);
    EXPECT_EQ(ms[0].mouse_message().wheel_delta(), want);
    EXPECT_FALSE(ms[0].mouse_message().has_wheel_h_delta());
  }
  // Relative mode: buttons carry the virtual cursor, mouse moves their own
  // position.
  Config(false, 1.0f);
  Motion(::remoting::Motion(Observer::kMotionMove, 1200, 540, 0, 0, true));
  Motion(Button(Observer::kMotionButtonDown, Observer::kButtonLeft));
  auto ms = channel_.Take();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_FLOAT_EQ(ms[0].mouse_message().absolute_x(), 0.5f);
  EXPECT_FLOAT_EQ(ms[1].mouse_message().absolute_x(), 0.0f);
  // A touch move drives the virtual cursor, scaled by the sensitivity.
  Motion(::remoting::Motion(Observer::kMotionMove, 0, 0, 96, 54, false));
  ms = channel_.Take();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_FLOAT_EQ(ms[0].mouse_message().absolute_x(), 0.05f);
  EXPECT_TRUE(overlay_.cursor_visible);
  EXPECT_FLOAT_EQ(overlay_.cursor_x, 240 + 96);
}

TEST_F(InputHandlerTest, KeysAndTheEscHold) {
  velmora::test::LogCapture log;
  // Held 600 ms: the key goes at once, the menu opens at 500 ms and the
  // capture is released.
  KeyEvent(0x01, false);
  auto ms = channel_.Take();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].keyboard_message().event_type(), remoting_proto::kKeyDown);
  EXPECT_EQ(ms[0].keyboard_message().scan_code(), 0x01u);
  EXPECT_FALSE(ms[0].keyboard_message().has_virtual_code());
  EXPECT_EQ(overlay_.key_hints, 1);
  KeyEvent(0x01, false);  // auto-repeat: no second hold
  EXPECT_TRUE(WaitUntil([&] { return overlay_.menus == 1; }, 2s));
  EXPECT_EQ(capture_.releases(), 1);
  // The hold's queue runs time-shared, even where the process may have
  // real-time threads.
  EXPECT_EQ(overlay_.menu_policy, SCHED_OTHER);
  KeyEvent(0x01, true);
  ms = channel_.Take();
  ASSERT_EQ(ms.size(), 2u);
  EXPECT_EQ(ms[1].keyboard_message().event_type(), remoting_proto::kKeyUp);

  // Released after 300 ms: no menu.
  KeyEvent(0x01, false);
  std::this_thread::sleep_for(300ms);
  KeyEvent(0x01, true);
  EXPECT_TRUE(log.WaitFor("Long esc cancelled true 2 2", 2s));
  // Pressed, released and pressed again: the first hold logs, the second opens.
  KeyEvent(0x01, false);
  KeyEvent(0x01, true);
  KeyEvent(0x01, false);
  EXPECT_TRUE(log.WaitFor("Long esc cancelled false 3 4", 2s));
  EXPECT_TRUE(WaitUntil([&] { return overlay_.menus == 2; }, 2s));
  KeyEvent(0x01, true);
  EXPECT_EQ(overlay_.menus, 2);

  // Without a channel nothing is sent, and the menu still opens.
  channel_.Take();
  channel_.Close();
  KeyEvent(0x01, false);
  EXPECT_TRUE(WaitUntil([&] { return overlay_.menus == 3; }, 2s));
  KeyEvent(0x01, true);
}

TEST_F(InputHandlerTest, GamepadMessagesAndTheStartHold) {
  velmora::test::LogCapture log;
  std::array<GamepadState, 4> states{};
  handler_->OnGamepadConnectionChanged(1, true);
  states[0].buttons = Observer::kGamepadStart | Observer::kGamepadA;
  states[0].left_trigger = 0.5f;
  states[0].right_stick_y = std::nanf("");
  states[0].left_stick_x = -1;
  handler_->OnGamepadStateChanged(0, states.data());
  // Gamepad 1 without START ends gamepad 0's hold.
  handler_->OnGamepadStateChanged(1, states.data());
  auto ms = channel_.Take();
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].gamepad_connection_message().gamepad_id(), 1);
  EXPECT_TRUE(ms[0].gamepad_connection_message().connected());
  const auto& pad = ms[1].gamepad_message();
  EXPECT_EQ(pad.gamepad_id(), 0);
  EXPECT_EQ(pad.buttons(), 0x1010);
  EXPECT_FLOAT_EQ(pad.left_trigger(), 0.5f);
  EXPECT_FLOAT_EQ(pad.thumb_ry(), 0.0f);
  EXPECT_FLOAT_EQ(pad.thumb_lx(), -1.0f);
  EXPECT_EQ(ms[2].gamepad_message().gamepad_id(), 1);
  EXPECT_EQ(overlay_.gamepad_hints, 1);
  EXPECT_TRUE(log.WaitFor("Long esc cancelled true 1 1", 2s));
  EXPECT_EQ(overlay_.menus, 0);

  // START held alone opens the menu.
  handler_->OnGamepadStateChanged(0, states.data());
  EXPECT_TRUE(WaitUntil([&] { return overlay_.menus == 1; }, 2s));
}

TEST_F(InputHandlerTest, TapsDoubleTapsAndLongPress) {
  velmora::test::LogCapture log;
  using E = std::vector<remoting_proto::MouseEvent>;
  // A tap 5 points wide: move, left down, left up, at the tap.
  Motion(Contact(Observer::kMotionContactDown, 1200, 540, 1000));
  Motion(Contact(Observer::kMotionContactUp, 1203, 544, 1100));
  auto ms = channel_.Take();
  EXPECT_EQ(MouseTypes(ms), (E{remoting_proto::kMouseMove, remoting_proto::kMouseLeftDown,
                               remoting_proto::kMouseLeftUp}));
  EXPECT_NEAR(ms[1].mouse_message().absolute_x(), 0.5f, 0.01f);
  // A second tap soon after: a double click's second press and release.
  Motion(Contact(Observer::kMotionContactDown, 1200, 540, 1200));
  Motion(Contact(Observer::kMotionContactUp, 1200, 540, 1250));
  EXPECT_EQ(MouseTypes(channel_.Take()), (E{remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp}));

  // Held: a right click at the start point at 500 ms; the lift sends nothing.
  Motion(Contact(Observer::kMotionContactDown, 600, 270, 5000));
  // The timer's messages may arrive across several looks: gather them.
  std::vector<remoting_proto::ControlMessage> held;
  EXPECT_TRUE(WaitUntil([&] {
    for (auto& m : channel_.Take()) held.push_back(std::move(m));
    return held.size() >= 2;
  }, 2s));
  EXPECT_EQ(held.size(), 2u);
  Motion(Contact(Observer::kMotionContactUp, 600, 270, 5600));
  EXPECT_TRUE(channel_.Take().empty());

  // Moved 20 points away: the long press is cancelled.
  Motion(Contact(Observer::kMotionContactDown, 600, 270, 9000));
  Motion(::remoting::Motion(Observer::kMotionMove, 620, 270, 20, 0, false));
  EXPECT_TRUE(log.WaitFor("Long press cancelled true 3 3", 2s));
  EXPECT_EQ(MouseTypes(channel_.Take()), (E{remoting_proto::kMouseMove}));
}

}  // namespace
}  // namespace remoting
