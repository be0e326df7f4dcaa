// The dispatcher fed with SDL events through the window layer's own
// translation, and with in-memory gamepads.
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_osx.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/window_x11/sdl_event_linux.h"
#include "platform/input_x11/fake_events.h"
#include "platform/gamepad_sdl/fake_game_controller.h"
#include "platform/keyboard_xkb/fake_hid_system.h"
#include "remoting/src/remoting_impl/input_injection/keyboard_injection_osx.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

using Observer = InputDispatcherObserver;

// Holds a copy of the event, since the original lives on the dispatcher's stack and is gone once
// the callback returns. Which union member may be read depends on `type`.
struct Recorded {
  Observer::InputEventType type;
  Observer::InputEvent event;
};

// Keeps every callback in order of arrival, in one list per kind, so that a test can compare whole
// sequences and not just the last state.
class RecordingObserver : public InputDispatcherObserver {
 public:
  bool OnInputEvent(const InputEventType& type, const InputEvent& event) override {
    events.push_back({type, event});
    return true;
  }
  void OnGamepadConnectionChanged(uint8_t index, bool connected) override {
    connections.push_back({index, connected});
  }
  void OnGamepadStateChanged(uint8_t index, GamepadState* states) override {
    // The state is copied out of the shared array at once. A stored pointer would show later
    // changes in earlier entries.
    updates.push_back({index, states[index]});
  }
  std::vector<Recorded> events;
  std::vector<std::pair<int, bool>> connections;
  std::vector<std::pair<int, GamepadState>> updates;
};

// Wires a real dispatcher to a recording observer and an in-memory controller center. No overlay
// and no cursor capture are given. Tests clear the recorded lists themselves when they want to
// count from zero.
class InputDispatcherTest : public ::testing::Test {
 protected:
  // Sends an SDL event through the window layer's translation first, so the tests cover both steps
  // together. The ASSERT leaves only this helper, not the calling test, so a failed translation
  // shows up as a failure here plus missing records later.
  void Feed(const SDL_Event& sdl) {
    window_x11::Event event;
    ASSERT_TRUE(window_x11::TranslateSdlEvent(&sdl, true, &event));
    WindowMessage message{&event};
    EXPECT_FALSE(dispatcher_.HandleInputMessage(message));
  }
  // Only the scan code is set and the layout-dependent key symbol stays zero. A passing test thus
  // shows that keys are recognised by position.
  void Key(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    Feed(e);
  }
  // (scan code, key up) of every key event delivered.
  std::vector<std::pair<uint32_t, bool>> Keys() const {
    std::vector<std::pair<uint32_t, bool>> out;
    for (const auto& r : observer_.events) {
      // The type has to be tested before `key` is read, because the record is a union and a motion
      // event would be misread as a key.
      if (r.type == Observer::kInputEventKey) out.push_back({r.event.key.scan_code, r.event.key.key_up});
    }
    return out;
  }

  // The order of these members matters. The dispatcher holds pointers to the three before it and
  // stops its gamepads when destroyed, and members are destroyed in reverse order, so it has to be
  // declared last.
  RecordingObserver observer_;
  std::array<GamepadState, 4> states_{};
  gamepad_sdl::FakeControllerCenter center_;
  InputDispatcherOSX dispatcher_{&observer_, nullptr, states_.data(), nullptr, &center_};
};

// Guards the rules that both ends depend on: no key and no scan code twice, no zero (which would
// mean absent), and only plain or 0xE0 codes.
TEST_F(InputDispatcherTest, KeyTableIsOneToOne) {
  const auto& table = InputDispatcherOSX::KeyCodeTable();
  ASSERT_EQ(table.size(), 109u);  // 104 ANSI keys, the ISO key, four JIS keys
  std::set<uint16_t> keys;
  std::set<uint32_t> scans;
  for (const auto& [key, scan] : table) {
    // insert reports false in `second` when the value was already there, which names the exact
    // duplicate in the failure text.
    EXPECT_TRUE(keys.insert(key).second) << "key " << key << " twice";
    EXPECT_TRUE(scans.insert(scan).second) << "scan code " << scan << " twice";
    EXPECT_NE(scan, 0u);
    // For 0xE037 the shift leaves 0xE0, which passes; a code such as 0x137 would leave 0x01 and
    // fail.
    EXPECT_TRUE(scan <= 0xFF || (scan >> 8) == 0xE0) << scan;
  }
  // The host reads the same scan codes back: every key the viewer sends
  // is one the host can press.
  KeyboardInjectionOSX host(std::make_shared<input_x11::FakeEventSystem>(),
                            std::make_shared<keyboard_xkb::FakeServiceRegistry>());
  // Equal sizes together with every scan code being found mean that the host's map has exactly the
  // viewer's codes, with none lost when the pairs were reversed.
  EXPECT_EQ(host.scan_code_map().size(), table.size());
  for (const auto& [key, scan] : table) EXPECT_EQ(host.scan_code_map().count(scan), 1u) << scan;
}

TEST_F(InputDispatcherTest, KeysByPositionWithRealModifierState) {
  // Physical keys whatever the layout, press and release.
  Key(SDL_SCANCODE_A, true);
  Key(SDL_SCANCODE_A, false);
  // The keypad's Enter must give 0xE01C and not the 0x1C of the main Enter. These three keys are
  // only pressed, so each adds a single entry to the expected list.
  Key(SDL_SCANCODE_KP_ENTER, true);
  Key(SDL_SCANCODE_INSERT, true);
  Key(SDL_SCANCODE_PRINTSCREEN, true);
  // Both Shift keys: releasing the left one is its release, not a press.
  Key(SDL_SCANCODE_LSHIFT, true);
  Key(SDL_SCANCODE_RSHIFT, true);
  // The right Shift is still held here, so a dispatcher that derived the direction from the
  // combined Shift state would report a press.
  Key(SDL_SCANCODE_LSHIFT, false);
  Key(SDL_SCANCODE_RSHIFT, false);
  // Caps Lock: each physical press and release.
  Key(SDL_SCANCODE_CAPSLOCK, true);
  Key(SDL_SCANCODE_CAPSLOCK, false);
  // The ISO key between left Shift and Z, and the JIS keys.
  Key(SDL_SCANCODE_NONUSBACKSLASH, true);
  Key(SDL_SCANCODE_NONUSBACKSLASH, false);
  Key(SDL_SCANCODE_INTERNATIONAL1, true);
  Key(SDL_SCANCODE_INTERNATIONAL3, true);
  Key(SDL_SCANCODE_INTERNATIONAL4, true);
  Key(SDL_SCANCODE_INTERNATIONAL5, true);
  // The second value means key up, so {0x1E, false} is the press of A. The order is that of the
  // calls above.
  const std::vector<std::pair<uint32_t, bool>> want = {
      {0x1E, false},   {0x1E, true},   {0xE01C, false}, {0xE052, false},
      {0xE037, false}, {0x2A, false},  {0x36, false},   {0x2A, true},
      {0x36, true},    {0x3A, false},  {0x3A, true},    {0x56, false},
      {0x56, true},    {0x73, false},  {0x7D, false},   {0x79, false},
      {0x7B, false}};
  EXPECT_EQ(Keys(), want);
}

// Uses two keys that KeyCodeTable does not list. The log names the window system's key code in
// decimal, since there is no set-1 code to print.
TEST_F(InputDispatcherTest, KeysWithoutScanCodeAreLoggedAndDropped) {
  // The capture has to exist before the keys are fed, or their messages would be missed.
  velmora::test::LogCapture log;
  Key(SDL_SCANCODE_SCROLLLOCK, true);
  Key(SDL_SCANCODE_F14, true);
  EXPECT_TRUE(Keys().empty());
  EXPECT_TRUE(log.Has("Key not found: " + std::to_string(SDL_SCANCODE_SCROLLLOCK)));
  EXPECT_TRUE(log.Has("Key not found: " + std::to_string(SDL_SCANCODE_F14)));
}

TEST_F(InputDispatcherTest, MouseButtonsMotionAndWheel) {
  // SDL numbers left 1, middle 2, right 3; the records say left 1, right 2,
  // middle 3. Button events carry no position.
  struct Case {
    uint8_t sdl_button;
    uint8_t button;
  };
  for (const Case c : {Case{SDL_BUTTON_LEFT, 1}, Case{SDL_BUTTON_MIDDLE, 3},
                       Case{SDL_BUTTON_RIGHT, 2}}) {
    // Cleared for each button so that exactly one down and one up are counted.
    observer_.events.clear();
    for (bool down : {true, false}) {
      SDL_Event e{};
      e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
      e.button.button = c.sdl_button;
      // A position other than zero is fed on purpose: the checks for 0 below then prove that it is
      // left out and not merely zero by chance.
      e.button.x = 300;
      e.button.y = 200;
      Feed(e);
    }
    ASSERT_EQ(observer_.events.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const auto& m = observer_.events[i].event.motion;
      EXPECT_EQ(observer_.events[i].type, Observer::kInputEventMotion);
      EXPECT_EQ(m.kind, i == 0 ? Observer::kMotionButtonDown : Observer::kMotionButtonUp);
      EXPECT_EQ(m.button, c.button) << int(c.sdl_button);
      EXPECT_EQ(m.x, 0);
      EXPECT_EQ(m.y, 0);
    }
  }

  observer_.events.clear();
  SDL_Event move{};
  move.type = SDL_MOUSEMOTION;
  move.motion.x = 640;
  move.motion.y = 360;
  move.motion.xrel = 3;
  move.motion.yrel = -2;
  Feed(move);
  ASSERT_EQ(observer_.events.size(), 1u);
  const auto& m = observer_.events[0].event.motion;
  EXPECT_EQ(m.kind, Observer::kMotionMove);
  EXPECT_EQ(m.x, 640);
  EXPECT_EQ(m.y, 360);
  EXPECT_EQ(m.dx, 3);
  EXPECT_EQ(m.dy, -2);
  // Without this flag the input handler would treat the move as a relative one whenever absolute
  // mode is off.
  EXPECT_TRUE(m.mouse);

  // Precise wheel amounts in notches, and their direction.
  struct Wheel {
    float precise_y;
    uint32_t direction;
    float wheel;
  };
  // A flipped direction turns the sign, so 1.0 arrives as -1.0. An amount of zero still produces
  // one event.
  for (const Wheel w : {Wheel{1.0f, SDL_MOUSEWHEEL_NORMAL, 1.0f},
                        Wheel{-0.25f, SDL_MOUSEWHEEL_NORMAL, -0.25f},
                        Wheel{1.0f, SDL_MOUSEWHEEL_FLIPPED, -1.0f},
                        Wheel{0.0f, SDL_MOUSEWHEEL_NORMAL, 0.0f}}) {
    observer_.events.clear();
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.preciseY = w.precise_y;
    e.wheel.preciseX = 2.0f;  // horizontal is not used
    e.wheel.direction = w.direction;
    Feed(e);
    ASSERT_EQ(observer_.events.size(), 1u);
    EXPECT_EQ(observer_.events[0].event.motion.kind, Observer::kMotionWheel);
    EXPECT_FLOAT_EQ(observer_.events[0].event.motion.wheel, w.wheel);
  }
}

// Builds the window events by hand and skips the SDL translation. The touch flag it exercises
// belongs to the process, so the first expectation holds only while no earlier test left the pen
// down; this test itself ends with the pen lifted.
TEST_F(InputDispatcherTest, PenTouchMoveLiftAndHover) {
  auto pen = [&](float pressure, float rotation, float tx, float ty) {
    window_x11::Event e;
    e.type = window_x11::EventType::kTabletPoint;
    e.x = 10.7;
    e.y = 20.2;
    e.pressure = pressure;
    e.rotation = rotation;
    e.tilt_x = tx;
    e.tilt_y = ty;
    observer_.events.clear();
    dispatcher_.HandleInputMessage(WindowMessage{&e});
    // EXPECT is used because ASSERT cannot stand in a lambda that returns a value. The at(0) below
    // then throws if nothing was recorded, where plain indexing would be undefined.
    EXPECT_EQ(observer_.events.size(), 1u);
    return observer_.events.at(0).event.pen;
  };
  // Traced: 10.7 and 20.2 lose their fractions, 0.5 * 1024 is 512, -30 + 360 is 330, and the tilts
  // times 90 are 45 and -90.
  auto p = pen(0.5f, -30, 0.5f, -1.0f);
  EXPECT_EQ(p.pointer_flags, 0x10006u);
  EXPECT_EQ(p.x, 10);
  EXPECT_EQ(p.y, 20);
  EXPECT_EQ(p.pressure, 512u);
  EXPECT_EQ(p.rotation, 330u);
  EXPECT_EQ(p.tilt_x, 45);
  EXPECT_EQ(p.tilt_y, -90);
  EXPECT_EQ(p.pen_mask, 0xFu);
  // Each result depends on the call before it, so these three lines cannot be reordered: still
  // touching, lifted, then hovering.
  EXPECT_EQ(pen(0.4f, 0, 0, 0).pointer_flags, 0x20006u);
  EXPECT_EQ(pen(0.0f, 0, 0, 0).pointer_flags, 0x40002u);
  EXPECT_EQ(pen(0.0f, 0, 0, 0).pointer_flags, 0x20002u);
  // Values that are no numbers become 0.
  p = pen(std::nanf(""), std::numeric_limits<float>::infinity(), std::nanf(""), 0);
  EXPECT_EQ(p.pressure, 0u);
  EXPECT_EQ(p.rotation, 0u);
  EXPECT_EQ(p.tilt_x, 0);
}

TEST_F(InputDispatcherTest, GamepadsTakeFreeSlotsAndReportTheirElements) {
  auto present = std::make_shared<gamepad_sdl::FakeController>();
  // Attached before InitGamepads, so this one has to be found as already present and not through a
  // connect notification.
  center_.Preattach(present);
  dispatcher_.InitGamepads();
  ASSERT_EQ(observer_.connections, (std::vector<std::pair<int, bool>>{{0, true}}));
  ASSERT_EQ(observer_.updates.size(), 1u);

  gamepad_sdl::ExtendedGamepad g;
  g.dpad_up = g.button_a = g.button_y = g.right_shoulder = g.button_menu = true;
  g.left_thumbstick_button = true;
  g.right_thumbstick_button = false;
  g.left_trigger = 0.25f;
  g.right_thumbstick_y = -0.5f;
  g.left_thumbstick_x = 1.0f;
  present->Change(g);
  ASSERT_EQ(observer_.updates.size(), 2u);
  const GamepadState s = observer_.updates.back().second;
  EXPECT_TRUE(s.connected);
  // The update delivered during InitGamepads counted as the first, so this change is the second.
  EXPECT_EQ(s.change_counter, 2u);
  // Up 0x1, A 0x1000, Y 0x8000, right shoulder 0x200, menu as Start 0x10 and the left stick's
  // button 0x40 add up to 0x9251. The right stick's button stays out, which would reveal swapped
  // sticks.
  EXPECT_EQ(s.buttons, 0x1u | 0x1000 | 0x8000 | 0x200 | 0x10 | 0x40);
  EXPECT_FLOAT_EQ(s.left_trigger, 0.25f);
  EXPECT_FLOAT_EQ(s.right_stick_y, -0.5f);
  EXPECT_FLOAT_EQ(s.left_stick_x, 1.0f);
  EXPECT_EQ(states_[0].buttons, s.buttons);

  // Hot plug: later ones take the next free slots; a fifth finds none, and
  // a device without the extended profile is ignored when it connects.
  std::vector<std::shared_ptr<gamepad_sdl::FakeController>> more;
  // Slot 0 is taken, so the first three of these get slots 1 to 3 and the fourth gets none.
  for (int i = 0; i < 4; ++i) {
    more.push_back(std::make_shared<gamepad_sdl::FakeController>());
    center_.Connect(more.back());
  }
  center_.Connect(std::make_shared<gamepad_sdl::FakeController>(false));
  EXPECT_EQ(observer_.connections,
            (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}, {3, true}}));
  // A controller that found no slot must not be given a handler, or its changes would arrive
  // without an index to report them under.
  EXPECT_FALSE(more[3]->has_handler());

  // Leaving frees the slot, which the next one takes.
  center_.Disconnect(more[0]);
  EXPECT_EQ(observer_.connections.back(), (std::pair<int, bool>{1, false}));
  EXPECT_FALSE(more[0]->has_handler());
  EXPECT_FALSE(states_[1].connected);
  center_.Connect(more[0]);
  EXPECT_EQ(observer_.connections.back(), (std::pair<int, bool>{1, true}));

  observer_.connections.clear();
  // With all four slots in use, each is reported once, in index order.
  dispatcher_.StopGamepads();
  EXPECT_EQ(observer_.connections,
            (std::vector<std::pair<int, bool>>{{0, false}, {1, false}, {2, false}, {3, false}}));
  EXPECT_EQ(center_.observer_count(), 0u);
}

TEST_F(InputDispatcherTest, StoppingWithoutGamepadsReportsTheFirstSlotFourTimes) {
  dispatcher_.InitGamepads();
  dispatcher_.StopGamepads();
  EXPECT_EQ(observer_.connections,
            (std::vector<std::pair<int, bool>>(4, {0, false})));
}

}  // namespace
}  // namespace remoting
