// Input over the compositor's remote-desktop session: what each event
// becomes (against a recorder), and what a native Wayland client receives
// from a real headless compositor.
#include "platform/input_x11/events_wayland.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>

#include "platform/wayland/fake_remote_desktop_session.h"
#include "platform/wayland/remote_desktop_session.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/wayland/wayland_clients.h"

namespace input_x11 {
namespace {

using namespace std::chrono_literals;
using Call = wayland::FakeRemoteDesktopSession::Call;

struct WaylandInputLogKey {
  uint32_t keycode;
  bool pressed;
  bool operator==(const WaylandInputLogKey&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const WaylandInputLogKey& key) {
    return out << key.keycode << (key.pressed ? " down" : " up");
  }
};

// macOS virtual key codes of the keys the tests type.
constexpr uint16_t kVkA = 0;
constexpr uint16_t kVkS = 1;
constexpr uint16_t kVkB = 11;
constexpr uint16_t kVkReturn = 36;
constexpr uint16_t kVkShift = 56;

void PostMouse(EventSystem& system, EventType type, Point at, MouseButton button) {
  system.Post(EventTapLocation::kHIDEventTap,
              *EventCreateMouseEvent(system, nullptr, type, at, button));
}

void PostKey(EventSystem& system, uint16_t keycode, bool down) {
  system.Post(EventTapLocation::kHIDEventTap,
              *EventCreateKeyboardEvent(system, nullptr, keycode, down));
}

void PostScroll(EventSystem& system, ScrollEventUnit units, int32_t wheel1, int32_t wheel2) {
  system.Post(EventTapLocation::kHIDEventTap,
              *EventCreateScrollWheelEvent(system, nullptr, units, 2, wheel1, wheel2));
}

class WaylandEventSystemTest : public ::testing::Test {
 protected:
  // A monitor of 800x600 at (100, 50) of the compositor's layout.
  std::shared_ptr<wayland::FakeRemoteDesktopSession> session_ =
      std::make_shared<wayland::FakeRemoteDesktopSession>(
          wayland::StreamInfo{7, -1, 100, 50, 800, 600});
  std::shared_ptr<EventSystem> system_ = CreateWaylandEventSystem(session_);
};

TEST_F(WaylandEventSystemTest, PointerGoesInStreamPixelsKeptOnTheMonitor) {
  ASSERT_TRUE(system_->Available());
  const Rect bounds = system_->MainDisplayBounds();
  EXPECT_EQ(bounds.origin.x, 100);
  EXPECT_EQ(bounds.origin.y, 50);
  EXPECT_EQ(bounds.size.width, 800);
  EXPECT_EQ(bounds.size.height, 600);

  const struct {
    Point to;
    Call sent;
  } cases[] = {
      {{500, 350}, {"motion", 400, 300}},
      {{100, 50}, {"motion", 0, 0}},
      {{899, 649}, {"motion", 799, 599}},
      {{-40, 5000}, {"motion", 0, 599}},
      {{NAN, INFINITY}, {"motion", 0, 0}},
  };
  for (const auto& c : cases) {
    PostMouse(*system_, EventType::kMouseMoved, c.to, MouseButton::kLeft);
    ASSERT_FALSE(session_->Calls().empty());
    EXPECT_EQ(session_->Calls().back(), c.sent) << c.to.x << "," << c.to.y;
    // There is no pointer query: the cursor is where we put it.
    EXPECT_EQ(system_->CursorLocation().x, c.sent.a + 100);
    EXPECT_EQ(system_->CursorLocation().y, c.sent.b + 50);
  }

  system_->WarpMouseCursorPosition({300, 250});
  EXPECT_EQ(session_->Calls().back(), (Call{"motion", 200, 200}));

  // A move by deltas from where the cursor is goes as relative motion; one
  // whose deltas do not lead there is absolute.
  auto move = EventCreateMouseEvent(*system_, nullptr, EventType::kMouseMoved, {303, 248},
                                    MouseButton::kLeft);
  move->SetIntegerValueField(EventField::kMouseEventDeltaX, 3);
  move->SetIntegerValueField(EventField::kMouseEventDeltaY, -2);
  system_->Post(EventTapLocation::kHIDEventTap, *move);
  EXPECT_EQ(session_->Calls().back(), (Call{"relative", 3, -2}));
  move->SetIntegerValueField(EventField::kMouseEventDeltaX, 50);
  system_->Post(EventTapLocation::kHIDEventTap, *move);
  EXPECT_EQ(session_->Calls().back(), (Call{"motion", 203, 198}));
}

// A session installed before it started (the portal's, before the desktop
// allowed it) tells its monitor only then; the system takes it from there.
TEST(WaylandEventSystemLateMonitorTest, TheMonitorToldAtTheStartIsUsedFromThen) {
  auto session = std::make_shared<wayland::FakeRemoteDesktopSession>();
  auto system = CreateWaylandEventSystem(session);
  EXPECT_EQ(system->MainDisplayBounds().size.width, 0);
  session->set_stream(wayland::StreamInfo{7, 3, 0, 0, 640, 360});
  const Rect bounds = system->MainDisplayBounds();
  EXPECT_EQ(bounds.size.width, 640);
  EXPECT_EQ(bounds.size.height, 360);
  EXPECT_EQ(system->CursorLocation().x, 320);
  PostMouse(*system, EventType::kMouseMoved, {700, 100}, MouseButton::kLeft);
  ASSERT_FALSE(session->Calls().empty());
  EXPECT_EQ(session->Calls().back(), (Call{"motion", 639, 100}));
}

// On a monitor scaled by 2 the pictures have twice its logical size: once
// the capture told their size, the monitor is that many pixels at twice its
// logical position, the same rectangle the pictures name, and positions go
// out in those pixels (the compositor divides by the scale). A pointer never
// moved stays in the middle; one moved keeps its place in the stream.
TEST_F(WaylandEventSystemTest, OnAScaledMonitorThePointerGoesInThePicturesPixels) {
  for (const bool moved_first : {false, true}) {
    SCOPED_TRACE(moved_first ? "moved before the size came" : "not moved");
    auto session = std::make_shared<wayland::FakeRemoteDesktopSession>(
        wayland::StreamInfo{7, -1, 640, 0, 800, 600});
    auto system = CreateWaylandEventSystem(session);
    if (moved_first) system->WarpMouseCursorPosition({640 + 100, 50});
    session->SetPictureSize(1600, 1200);
    const Rect bounds = system->MainDisplayBounds();
    EXPECT_EQ(bounds.origin.x, 1280);
    EXPECT_EQ(bounds.origin.y, 0);
    EXPECT_EQ(bounds.size.width, 1600);
    EXPECT_EQ(bounds.size.height, 1200);
    EXPECT_EQ(system->CursorLocation().x, moved_first ? 1280 + 100 : 1280 + 800);
    EXPECT_EQ(system->CursorLocation().y, moved_first ? 50 : 600);
    PostMouse(*system, EventType::kMouseMoved, {1280 + 1500, 1100}, MouseButton::kLeft);
    EXPECT_EQ(session->Calls().back(), (Call{"motion", 1500, 1100}));
    PostMouse(*system, EventType::kMouseMoved, {5000, 5000}, MouseButton::kLeft);
    EXPECT_EQ(session->Calls().back(), (Call{"motion", 1599, 1199}));
  }
}

TEST_F(WaylandEventSystemTest, ButtonsMoveThereFirstAndWheelsGoAsNotches) {
  system_->WarpMouseCursorPosition({200, 150});
  const size_t before = session_->Calls().size();
  PostMouse(*system_, EventType::kLeftMouseDown, {200, 150}, MouseButton::kLeft);
  PostMouse(*system_, EventType::kLeftMouseUp, {200, 150}, MouseButton::kLeft);
  PostMouse(*system_, EventType::kRightMouseDown, {210, 160}, MouseButton::kRight);
  PostMouse(*system_, EventType::kRightMouseUp, {210, 160}, MouseButton::kRight);
  PostMouse(*system_, EventType::kOtherMouseDown, {210, 160}, MouseButton::kCenter);
  PostMouse(*system_, EventType::kOtherMouseUp, {210, 160}, MouseButton::kCenter);
  // Pixel units add up to whole notches of 120; up and left are positive
  // for us, down and right for the compositor.
  PostScroll(*system_, ScrollEventUnit::kPixel, 60, -30);
  PostScroll(*system_, ScrollEventUnit::kPixel, 60, -90);
  PostScroll(*system_, ScrollEventUnit::kPixel, -250, 0);
  PostScroll(*system_, ScrollEventUnit::kLine, -2, 1);
  const std::vector<Call> expected = {
      {"button", BTN_LEFT, 1},   {"button", BTN_LEFT, 0},  {"motion", 110, 110},
      {"button", BTN_RIGHT, 1},  {"button", BTN_RIGHT, 0}, {"button", BTN_MIDDLE, 1},
      {"button", BTN_MIDDLE, 0}, {"discrete", 0, -1},      {"discrete", 1, 1},
      {"discrete", 0, 2},        {"discrete", 0, 2},       {"discrete", 1, -1},
  };
  const auto calls = session_->Calls();
  EXPECT_EQ(std::vector<Call>(calls.begin() + before, calls.end()), expected);
}

TEST_F(WaylandEventSystemTest, KeysAsEvdevCodesAndWhatIsHeldIsReleasedAtTheEnd) {
  PostKey(*system_, kVkShift, true);
  PostKey(*system_, kVkA, true);
  PostKey(*system_, kVkA, false);
  PostKey(*system_, 0x7f, true);  // no key here: nothing sent
  PostKey(*system_, kVkReturn, true);
  PostMouse(*system_, EventType::kLeftMouseDown, system_->CursorLocation(), MouseButton::kLeft);
  system_.reset();
  const std::vector<Call> expected = {
      {"key", KEY_LEFTSHIFT, 1}, {"key", KEY_A, 1},          {"key", KEY_A, 0},
      {"key", KEY_ENTER, 1},     {"button", BTN_LEFT, 1},    {"key", KEY_ENTER, 0},
      {"key", KEY_LEFTSHIFT, 0}, {"button", BTN_LEFT, 0},
  };
  EXPECT_EQ(session_->Calls(), expected);
}

TEST(WaylandEventSystemNoSessionTest, IsNotAvailable) {
  auto system = CreateWaylandEventSystem(nullptr);
  EXPECT_FALSE(system->Available());
  EXPECT_FALSE(EventCreateKeyboardEvent(*system, nullptr, kVkA, true));
}

TEST(EventSystemDefaultTest, AnInstalledSystemIsTheDefaultUntilCleared) {
  auto session = std::make_shared<wayland::FakeRemoteDesktopSession>();
  auto wayland_system = CreateWaylandEventSystem(session);
  EventSystem::SetDefault(wayland_system);
  EXPECT_EQ(EventSystem::Default(), wayland_system);
  EventSystem::SetDefault(nullptr);
  EXPECT_NE(EventSystem::Default(), wayland_system);
}

// --- A real compositor and a native client.

// Moves the pointer to `at` as a hand does, a little at a time, until the
// client reports it there: a pointer that just came to a window may lose
// its first motions.
bool PointAt(EventSystem& system, const velmora::test::WaylandInputLog& log, Point at) {
  for (int i = 0; i < 50; ++i) {
    PostMouse(system, EventType::kMouseMoved, {at.x - (i % 2), at.y}, MouseButton::kLeft);
    PostMouse(system, EventType::kMouseMoved, at, MouseButton::kLeft);
    if (log.WaitFor(
            [&](const auto& log) {
              const auto motion = log.LastMotion();
              return motion && std::abs(motion->first - at.x) < 1 &&
                     std::abs(motion->second - at.y) < 1;
            },
            100ms)) {
      return true;
    }
  }
  return false;
}

class WaylandInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(compositor_.ok()) << compositor_.error();
    compositor_.UseInThisProcess();
    // The client is up and has the focus before the session starts, as a
    // desktop has its windows when hosting begins.
    log_ = std::make_unique<velmora::test::WaylandInputLog>(compositor_);
    ASSERT_TRUE(log_->ok()) << log_->error();
    std::string error;
    session_ = wayland::CreateGnomeSession(wayland::SessionOptions{}, &error);
    ASSERT_TRUE(session_) << error;
    system_ = CreateWaylandEventSystem(session_);
  }

  velmora::test::SavedEnvironment saved_{velmora::test::HeadlessCompositor::EnvNames()};
  velmora::test::HeadlessCompositor compositor_;
  std::shared_ptr<wayland::RemoteDesktopSession> session_;
  std::unique_ptr<velmora::test::WaylandInputLog> log_;
  std::shared_ptr<EventSystem> system_;
};

TEST_F(WaylandInputTest, KeysFromTheFirstOnReachTheClient) {
  // Typed at once after the session started: the first key is not lost.
  for (uint16_t key : {kVkA, kVkS, kVkB}) {
    PostKey(*system_, key, true);
    PostKey(*system_, key, false);
  }
  const std::vector<WaylandInputLogKey> typed = {{KEY_A, true}, {KEY_A, false}, {KEY_S, true},
                                                 {KEY_S, false}, {KEY_B, true}, {KEY_B, false}};
  ASSERT_TRUE(log_->WaitFor([](const auto& log) {
    return log.Text().find("key: 48, unicode: 98, state: released") != std::string::npos;
  })) << log_->Text();
  std::vector<WaylandInputLogKey> keys;
  for (const auto& key : log_->Keys()) {
    // The session's wake-up key, if the client saw it.
    if (key.keycode != KEY_F24) keys.push_back({key.keycode, key.pressed});
  }
  EXPECT_EQ(keys, typed) << log_->Text();
}

TEST_F(WaylandInputTest, AClickLandsWhereThePointerWasMoved) {
  // A viewer's pointer moves before it clicks; the click goes where the
  // motion put it.
  ASSERT_TRUE(PointAt(*system_, *log_, {321, 123})) << log_->Text();
  PostMouse(*system_, EventType::kRightMouseDown, {321, 123}, MouseButton::kRight);
  PostMouse(*system_, EventType::kRightMouseUp, {321, 123}, MouseButton::kRight);
  // One at another place: moved there first.
  PostMouse(*system_, EventType::kLeftMouseDown, {640, 360}, MouseButton::kLeft);
  PostMouse(*system_, EventType::kLeftMouseUp, {640, 360}, MouseButton::kLeft);
  ASSERT_TRUE(log_->WaitFor([](const auto& log) { return log.Buttons().size() >= 4; }))
      << log_->Text();
  const auto buttons = log_->Buttons();
  EXPECT_EQ(buttons[0].button, static_cast<uint32_t>(BTN_RIGHT));
  EXPECT_TRUE(buttons[0].pressed);
  EXPECT_NEAR(buttons[0].x, 321, 1.0);
  EXPECT_NEAR(buttons[0].y, 123, 1.0);
  EXPECT_FALSE(buttons[1].pressed);
  EXPECT_EQ(buttons[2].button, static_cast<uint32_t>(BTN_LEFT));
  EXPECT_NEAR(buttons[2].x, 640, 1.0);
  EXPECT_NEAR(buttons[2].y, 360, 1.0);
}

TEST_F(WaylandInputTest, WheelNotchesReachTheClientBothWays) {
  ASSERT_TRUE(PointAt(*system_, *log_, {400, 300})) << log_->Text();
  PostScroll(*system_, ScrollEventUnit::kLine, -1, 0);  // down
  PostScroll(*system_, ScrollEventUnit::kLine, 0, 1);   // left
  ASSERT_TRUE(log_->WaitFor([](const auto& log) { return log.Axes().size() >= 2; }))
      << log_->Text();
  bool down = false, left = false;
  for (const auto& axis : log_->Axes()) {
    if (axis.axis == 0 && axis.value > 0) down = true;
    if (axis.axis == 1 && axis.value < 0) left = true;
  }
  EXPECT_TRUE(down) << log_->Text();
  EXPECT_TRUE(left) << log_->Text();
}

}  // namespace
}  // namespace input_x11
