// The injectors' logic against a recording display and HID system.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "platform/input_x11/fake_events.h"
#include "platform/keyboard_xkb/fake_hid_system.h"
#include "remoting/src/remoting_impl/input_injection/keyboard_injection_osx.h"
#include "remoting/src/remoting_impl/input_injection/mouse_injection_osx.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

using input_x11::EventField;
using input_x11::EventType;
using input_x11::FakeEventSystem;
using input_x11::MouseButton;
using input_x11::Point;

// Sets only the scan code and the direction; the virtual code stays unset.
remoting_proto::ControlMessage Key(uint32_t scan_code, bool up) {
  remoting_proto::ControlMessage message;
  auto* key = message.mutable_keyboard_message();
  key->set_scan_code(scan_code);
  key->set_event_type(up ? remoting_proto::kKeyUp : remoting_proto::kKeyDown);
  return message;
}

// An empty optional leaves the message field unset, which the injector treats differently from a
// zero.
struct MouseFields {
  remoting_proto::MouseEvent type = remoting_proto::kMouseMove;
  std::optional<float> x, y;
  std::optional<int32_t> dx, dy, wheel, hwheel;
};

remoting_proto::ControlMessage Mouse(const MouseFields& f) {
  remoting_proto::ControlMessage message;
  auto* mouse = message.mutable_mouse_message();
  mouse->set_event_type(f.type);
  if (f.x) mouse->set_absolute_x(*f.x);
  if (f.y) mouse->set_absolute_y(*f.y);
  if (f.dx) mouse->set_delta_x(*f.dx);
  if (f.dy) mouse->set_delta_y(*f.dy);
  if (f.wheel) mouse->set_wheel_delta(*f.wheel);
  if (f.hwheel) mouse->set_wheel_h_delta(*f.hwheel);
  return message;
}

class KeyboardInjectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEventSystem> events_ = std::make_shared<FakeEventSystem>();
  std::shared_ptr<keyboard_xkb::FakeServiceRegistry> hid_ = std::make_shared<keyboard_xkb::FakeServiceRegistry>();
  // Held in an optional so that a test can destroy the injector early with reset() and look at
  // what its destructor posts; the recorder is shared and outlives it.
  std::optional<KeyboardInjectionOSX> keyboard_{std::in_place, events_, hid_};
};

TEST_F(KeyboardInjectionTest, MapHoldsTheTableOneToOne) {
  const auto& map = keyboard_->scan_code_map();
  EXPECT_EQ(map.size(), 109u);
  std::set<uint16_t> key_codes;
  // A set drops duplicates, so an equal count of 109 proves that no two scan codes share a key
  // code.
  for (const auto& entry : map) key_codes.insert(entry.second);
  EXPECT_EQ(key_codes.size(), 109u);
}

// Each scan code gives one press and one release with the same key code. The first case matters
// most for edge handling: A has key code 0, so 0 is a real key and cannot mean "not found".
TEST_F(KeyboardInjectionTest, ScanCodesBecomeKeyEventsOfTheirKeyCode) {
  struct Case {
    uint32_t scan_code;
    uint16_t key_code;
  } cases[] = {{0x1E, 0},  {0xE048, 126}, {0xE01C, 76}, {0x01, 53},  {0xE05B, 55},
               {0x59, 81}, {0x56, 10},    {0x73, 94},   {0x7D, 93},  {0x79, 104},
               {0x7B, 102}};
  for (const auto& c : cases) {
    events_->Clear();
    keyboard_->OnMessage(Key(c.scan_code, false));
    keyboard_->OnMessage(Key(c.scan_code, true));
    auto posted = events_->posted();
    ASSERT_EQ(posted.size(), 2u) << c.scan_code;
    EXPECT_EQ(posted[0].type(), EventType::kKeyDown);
    EXPECT_EQ(posted[1].type(), EventType::kKeyUp);
    EXPECT_EQ(posted[0].keycode(), c.key_code) << c.scan_code;
    EXPECT_EQ(posted[1].keycode(), c.key_code);
    // Key events are posted without an event source, unlike the mouse moves tested further down.
    EXPECT_FALSE(posted[0].from_source());
  }
}

// Code 0x5B, which is 91, is not in the table, while 0xE05B with its prefix is. Only the unknown
// code is logged: a message with just a virtual code is not looked up by that code, and a message
// of another kind is passed over in silence.
TEST_F(KeyboardInjectionTest, UnknownOrMissingScanCodesPostNothing) {
  velmora::test::LogCapture logs;
  keyboard_->OnMessage(Key(0x5B, false));
  remoting_proto::ControlMessage no_scan_code;
  no_scan_code.mutable_keyboard_message()->set_virtual_code(65);
  keyboard_->OnMessage(no_scan_code);
  remoting_proto::ControlMessage other;
  other.mutable_pen_message()->set_x(3);
  keyboard_->OnMessage(other);
  EXPECT_TRUE(events_->posted().empty());
  EXPECT_EQ(logs.Messages(), std::vector<std::string>{"Unsupported input key: 91"});
}

// Caps Lock goes to the HID system as a lock state and posts no key event. The first press turns
// the lock on, the release changes nothing and the second press turns it off, which makes two
// writes for three messages.
TEST_F(KeyboardInjectionTest, CapsLockTogglesTheLockOncePerPress) {
  keyboard_->OnMessage(Key(0x3A, false));
  EXPECT_TRUE(hid_->caps_lock);
  keyboard_->OnMessage(Key(0x3A, true));
  EXPECT_TRUE(hid_->caps_lock);
  keyboard_->OnMessage(Key(0x3A, false));
  EXPECT_FALSE(hid_->caps_lock);
  EXPECT_EQ(hid_->writes, 2);
  EXPECT_TRUE(events_->posted().empty());

  // No HID system, or no connection to it: silently nothing.
  velmora::test::LogCapture logs;
  hid_->has_service = false;
  keyboard_->OnMessage(Key(0x3A, false));
  hid_->has_service = true;
  hid_->can_open = false;
  keyboard_->OnMessage(Key(0x3A, false));
  EXPECT_EQ(hid_->writes, 2);
  EXPECT_TRUE(logs.Messages().empty());
}

TEST_F(KeyboardInjectionTest, KeysStillHeldAtTeardownAreReleased) {
  keyboard_->OnMessage(Key(0x2A, false));  // left Shift
  keyboard_->OnMessage(Key(0x1E, false));  // A
  keyboard_->OnMessage(Key(0x1E, true));
  keyboard_->OnMessage(Key(0xE048, false));
  // Forgets the events so far, so that what follows comes from the destructor alone.
  events_->Clear();
  keyboard_.reset();
  std::set<uint16_t> released;
  for (const auto& event : events_->posted()) {
    EXPECT_EQ(event.type(), EventType::kKeyUp);
    released.insert(event.keycode());
  }
  // Left Shift (56) and the up arrow (126) were still down. A had been let go, so its key code 0
  // must not be released a second time. A set is used because the order of the releases is not
  // fixed.
  EXPECT_EQ(released, (std::set<uint16_t>{56, 126}));
}

// With no display no event can be made, and the injector reports this in the log.
TEST_F(KeyboardInjectionTest, NoDisplayLogsTheFailedEvent) {
  velmora::test::LogCapture logs;
  events_->set_available(false);
  keyboard_->OnMessage(Key(0x1E, false));
  EXPECT_TRUE(events_->posted().empty());
  EXPECT_TRUE(logs.Has("Creating keyboard event failed"));
}

class MouseInjectionTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeEventSystem> events_ = std::make_shared<FakeEventSystem>();
  std::optional<MouseInjectionOSX> mouse_{std::in_place, events_};
};

// The fake's main display is 1440 by 900 at the origin: 0.5 gives 720 and 450, while 1 would give
// 1440 and is held to the last pixel, 1439. Finite values outside [0, 1] are clamped, even 1e30,
// which would not fit an integer. If either coordinate is NaN or infinite the whole move is
// dropped, its deltas included.
TEST_F(MouseInjectionTest, AbsoluteMovesLandOnTheDisplayAndStayInside) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x, y;
    std::optional<Point> expected;  // none: dropped
  } cases[] = {
      {0.5f, 0.5f, Point{720, 450}}, {0, 0, Point{0, 0}},          {1, 1, Point{1439, 899}},
      {-3, 7, Point{0, 899}},        {1e30f, -1e30f, Point{1439, 0}}, {nan, 0.5f, std::nullopt},
      {0.5f, inf, std::nullopt},     {-inf, nan, std::nullopt},
  };
  for (const auto& c : cases) {
    events_->Clear();
    mouse_->OnMessage(Mouse({.x = c.x, .y = c.y, .dx = 4, .dy = 2}));
    auto calls = events_->calls();
    if (!c.expected) {
      EXPECT_TRUE(calls.empty()) << c.x << "," << c.y;
      continue;
    }
    // A move makes two calls in a fixed order: the event is posted first, then the cursor is
    // warped to the same point.
    ASSERT_EQ(calls.size(), 2u) << c.x << "," << c.y;
    ASSERT_TRUE(calls[0].event);
    EXPECT_EQ(calls[0].event->type(), EventType::kMouseMoved);
    EXPECT_TRUE(calls[0].event->from_source());
    EXPECT_EQ(calls[0].point.x, c.expected->x);
    EXPECT_EQ(calls[0].point.y, c.expected->y);
    // The deltas travel beside the position and are not computed from it; one plain and one
    // unaccelerated field are sampled here.
    EXPECT_EQ(calls[0].event->IntegerValueField(EventField::kMouseEventDeltaX), 4);
    EXPECT_EQ(calls[0].event->IntegerValueField(EventField::kEventUnacceleratedPointerMovementY), 2);
    EXPECT_EQ(calls[1].kind, FakeEventSystem::Call::kWarp);
    EXPECT_EQ(calls[1].point.x, c.expected->x);
    EXPECT_EQ(calls[1].point.y, c.expected->y);
  }
}

TEST_F(MouseInjectionTest, AbsoluteMovesUseTheDisplayOrigin) {
  // A display that does not start at the origin: x is 1920 + 0.25 * 1000 = 2170, and y would be
  // 100 + 500 = 600 but stops at the last row, 599.
  auto events = std::make_shared<FakeEventSystem>(input_x11::Rect{{1920, 100}, {1000, 500}});
  MouseInjectionOSX mouse(events);
  mouse.OnMessage(Mouse({.x = 0.25f, .y = 1}));
  ASSERT_FALSE(events->posted().empty());
  EXPECT_EQ(events->posted()[0].location().x, 2170);
  EXPECT_EQ(events->posted()[0].location().y, 599);
}

// Handed the captured rectangle, positions land on it instead of the main
// display; once capture stops, on the main display again.
TEST_F(MouseInjectionTest, AbsoluteMovesMapOntoTheCapturedDisplayWhileThereIsOne) {
  // For x = 0.5 the first rectangle gives 720 + 360 = 1080, the second 1920 + 500 = 2420, and
  // without one the main display gives 720. For y = 1 each stops at its own last row. The order of
  // the cases matters, as the last one checks that an earlier rectangle is forgotten.
  struct Case {
    std::optional<DisplayRect> captured;
    Point expected;  // of (0.5, 1)
  } cases[] = {
      {DisplayRect{720, 0, 720, 900}, Point{1080, 899}},
      {DisplayRect{1920, 100, 1000, 500}, Point{2420, 599}},
      {std::nullopt, Point{720, 899}},
  };
  for (const auto& c : cases) {
    events_->Clear();
    mouse_->SetCapturedDisplay(c.captured);
    mouse_->OnMessage(Mouse({.x = 0.5f, .y = 1}));
    ASSERT_FALSE(events_->posted().empty());
    EXPECT_EQ(events_->posted()[0].location().x, c.expected.x);
    EXPECT_EQ(events_->posted()[0].location().y, c.expected.y);
  }
}

TEST_F(MouseInjectionTest, RelativeMovesCarryTheDeltasAndLeaveTheCursor) {
  events_->set_cursor({300, 200});
  // A hidden cursor switches the injector to relative moves, so the 0.9 coordinates sent next must
  // have no effect.
  mouse_->OnCursorVisibilityChanged(false);
  mouse_->OnMessage(Mouse({.x = 0.9f, .y = 0.9f, .dx = 5, .dy = -3}));
  auto calls = events_->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, FakeEventSystem::Call::kWarp);
  // The cursor is first set back by the deltas, 300 - 5 = 295 and 200 + 3 = 203, so that the event
  // at (300, 200) amounts to a movement of exactly (5, -3).
  EXPECT_EQ(calls[0].point.x, 295);
  EXPECT_EQ(calls[0].point.y, 203);
  ASSERT_TRUE(calls[1].event);
  EXPECT_EQ(calls[1].point.x, 300);
  EXPECT_EQ(calls[1].point.y, 200);
  EXPECT_EQ(calls[1].event->IntegerValueField(EventField::kMouseEventDeltaX), 5);
  EXPECT_EQ(calls[1].event->IntegerValueField(EventField::kMouseEventDeltaY), -3);
  EXPECT_EQ(calls[1].event->IntegerValueField(EventField::kEventUnacceleratedPointerMovementX), 5);
  EXPECT_EQ(calls[1].event->IntegerValueField(EventField::kEventUnacceleratedPointerMovementY), -3);
  // After all three calls the cursor is back where it started, so repeated relative moves do not
  // make it drift.
  EXPECT_EQ(events_->CursorLocation().x, 300);
  EXPECT_EQ(events_->CursorLocation().y, 200);

  // Visible again, but only one coordinate and no deltas: a move where the
  // cursor is, without deltas.
  mouse_->OnCursorVisibilityChanged(true);
  events_->Clear();
  mouse_->OnMessage(Mouse({.x = 0.1f}));
  calls = events_->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].point.x, 300);
  EXPECT_FALSE(calls[0].event->IntegerValueField(EventField::kMouseEventDeltaX));
}

TEST_F(MouseInjectionTest, ButtonsPostAtTheCursorWithTheirTypeAndButton) {
  events_->set_cursor({10, 20});
  struct Case {
    remoting_proto::MouseEvent type;
    EventType event;
    MouseButton button;
  } cases[] = {
      {remoting_proto::kMouseLeftDown, EventType::kLeftMouseDown, MouseButton::kLeft},
      {remoting_proto::kMouseLeftUp, EventType::kLeftMouseUp, MouseButton::kLeft},
      {remoting_proto::kMouseMiddleDown, EventType::kOtherMouseDown, MouseButton::kCenter},
      {remoting_proto::kMouseMiddleUp, EventType::kOtherMouseUp, MouseButton::kCenter},
      {remoting_proto::kMouseRightDown, EventType::kRightMouseDown, MouseButton::kRight},
      {remoting_proto::kMouseRightUp, EventType::kRightMouseUp, MouseButton::kRight},
  };
  for (const auto& c : cases) {
    events_->Clear();
    mouse_->OnMessage(Mouse({.type = c.type, .x = 0.9f, .y = 0.9f, .dx = 0, .dy = 0}));
    auto posted = events_->posted();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].type(), c.event);
    EXPECT_EQ(posted[0].button(), c.button);
    EXPECT_EQ(posted[0].location().x, 10);
    EXPECT_EQ(posted[0].location().y, 20);
    EXPECT_FALSE(posted[0].from_source());
    EXPECT_EQ(posted[0].IntegerValueField(EventField::kMouseEventDeltaX), 0);
  }
}

// The right button was already let go, so only left and middle are released. Unlike the key test,
// this one fixes the order: left comes before middle.
TEST_F(MouseInjectionTest, ButtonsStillHeldAtTeardownAreReleased) {
  mouse_->OnMessage(Mouse({.type = remoting_proto::kMouseLeftDown}));
  mouse_->OnMessage(Mouse({.type = remoting_proto::kMouseRightDown}));
  mouse_->OnMessage(Mouse({.type = remoting_proto::kMouseRightUp}));
  mouse_->OnMessage(Mouse({.type = remoting_proto::kMouseMiddleDown}));
  events_->Clear();
  mouse_.reset();
  auto posted = events_->posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].type(), EventType::kLeftMouseUp);
  EXPECT_EQ(posted[1].type(), EventType::kOtherMouseUp);
  EXPECT_EQ(posted[1].button(), MouseButton::kCenter);
}

TEST_F(MouseInjectionTest, WheelMessagesBecomeBoundedScrollEvents) {
  constexpr int32_t kMax = MouseInjectionOSX::kMaxWheelDelta;
  // The number of wheels is 1 for a vertical delta alone and 2 as soon as a horizontal one is
  // present, even if the vertical is missing and so counts as 0. Both extremes of int32 are cut to
  // the same bound, kMax or -kMax.
  struct Case {
    std::optional<int32_t> wheel, hwheel;
    uint32_t count;
    int32_t wheel1, wheel2;
  } cases[] = {
      {-120, std::nullopt, 1, -120, 0},
      {std::nullopt, 60, 2, 0, 60},
      {240, -360, 2, 240, -360},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 2, kMax, -kMax},
  };
  // Both message types run through the same cases: the deltas that are set decide the result, not
  // the type.
  for (auto type : {remoting_proto::kMouseWheel, remoting_proto::kMouseHWheel}) {
    for (const auto& c : cases) {
      events_->Clear();
      mouse_->OnMessage(Mouse({.type = type, .wheel = c.wheel, .hwheel = c.hwheel}));
      auto posted = events_->posted();
      ASSERT_EQ(posted.size(), 1u);
      EXPECT_EQ(posted[0].type(), EventType::kScrollWheel);
      EXPECT_EQ(posted[0].units(), input_x11::ScrollEventUnit::kPixel);
      EXPECT_EQ(posted[0].wheel_count(), c.count);
      EXPECT_EQ(posted[0].wheel(1), c.wheel1);
      EXPECT_EQ(posted[0].wheel(2), c.wheel2);
    }
  }
  velmora::test::LogCapture logs;
  events_->Clear();
  // A wheel message with neither delta posts nothing, not even a scroll of zero, and is logged.
  mouse_->OnMessage(Mouse({.type = remoting_proto::kMouseWheel}));
  EXPECT_TRUE(events_->posted().empty());
  EXPECT_TRUE(logs.Has("Mouse wheel message delta not set"));
}

// Messages of other kinds, and mouse messages with event types the injector does not handle, have
// no effect even when they carry a position, deltas and a wheel value.
TEST_F(MouseInjectionTest, OtherMessagesChangeNothing) {
  remoting_proto::ControlMessage pen, gamepad, connection;
  pen.mutable_pen_message()->set_x(1);
  gamepad.mutable_gamepad_message()->set_buttons(1);
  connection.mutable_gamepad_connection_message()->set_connected(true);
  for (const auto* message : {&pen, &gamepad, &connection}) mouse_->OnMessage(*message);
  for (int type : {0, 10, 11, 12, 13}) {
    mouse_->OnMessage(Mouse({.type = static_cast<remoting_proto::MouseEvent>(type), .x = 0.5f,
                             .y = 0.5f, .dx = 1, .dy = 1, .wheel = 120}));
  }
  // Checks calls() and not posted(), so a warp without an event would be noticed too.
  EXPECT_TRUE(events_->calls().empty());
}

TEST_F(MouseInjectionTest, NoDisplayLogsTheFailedEvents) {
  velmora::test::LogCapture logs;
  events_->set_available(false);
  // Made after the display is gone, so this injector never had one; constructing it must still
  // work.
  MouseInjectionOSX mouse(events_);
  mouse.OnMessage(Mouse({.x = 0.5f, .y = 0.5f}));
  mouse.OnMessage(Mouse({.type = remoting_proto::kMouseLeftDown}));
  mouse.OnMessage(Mouse({.type = remoting_proto::kMouseWheel, .wheel = 120}));
  EXPECT_TRUE(events_->posted().empty());
  // Move, button and wheel each have their own log text, so one failing path cannot hide another.
  EXPECT_TRUE(logs.Has("Failed to create mouse move event"));
  EXPECT_TRUE(logs.Has("Failed to create mouse button event"));
  EXPECT_TRUE(logs.Has("Failed to create mouse wheel event"));
  mouse.OnDesktopSizeChanged();
  EXPECT_TRUE(logs.Has("Mouse injection desktop size changed"));
}

}  // namespace
}  // namespace remoting
