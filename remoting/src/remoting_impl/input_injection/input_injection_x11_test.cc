// The injectors on a real X display: a client window covering the screen
// records the keys, buttons and motion that the X server delivers.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/input_injection/keyboard_injection_osx.h"
#include "remoting/src/remoting_impl/input_injection/mouse_injection_osx.h"
#include "tests/support/xvfb/x_input_recorder.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// X11 last: its macros clash with the names of the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

namespace remoting {
namespace {

using namespace std::chrono_literals;

using Input = velmora::test::XInputRecorder::Input;
using velmora::test::XInputRecorder;

// Counts the recorded events of one kind, so that a check on releases is not disturbed by presses
// or motion in the same recording.
size_t CountOf(const XInputRecorder& recorder, Input::Kind kind) {
  return recorder.Of(kind).size();
}

// Builds one edge of a key, so a full tap takes two messages. Extended keys carry the 0xE0 prefix
// in the high byte: 0x1D is the left Control, 0xE01D the right one.
remoting_proto::ControlMessage Key(uint32_t scan_code, bool up) {
  remoting_proto::ControlMessage message;
  message.mutable_keyboard_message()->set_scan_code(scan_code);
  message.mutable_keyboard_message()->set_event_type(up ? remoting_proto::kKeyUp
                                                        : remoting_proto::kKeyDown);
  return message;
}

// Takes x and y as fractions of the target rectangle, not pixels. No deltas are set, so while the
// cursor counts as visible the injector takes its absolute branch.
remoting_proto::ControlMessage Move(float x, float y) {
  remoting_proto::ControlMessage message;
  message.mutable_mouse_message()->set_event_type(remoting_proto::kMouseMove);
  message.mutable_mouse_message()->set_absolute_x(x);
  message.mutable_mouse_message()->set_absolute_y(y);
  return message;
}

// Sets nothing but the type: a button acts wherever the pointer already is, and a wheel message
// needs its delta added by the caller before it scrolls.
remoting_proto::ControlMessage Mouse(remoting_proto::MouseEvent type) {
  remoting_proto::ControlMessage message;
  message.mutable_mouse_message()->set_event_type(type);
  return message;
}

class InputInjectionX11Test : public ::testing::Test {
 protected:
  // DISPLAY has to be set before a test builds an injector, because injectors made without
  // arguments use the process's display.
  static void SetUpTestSuite() {
    // The expected pixels in the tests follow from this size: half of 1440 by 900 is (720, 450),
    // and the last pixel is (1439, 899).
    xvfb_ = new velmora::test::XvfbDisplay(1440, 900);
    if (xvfb_->ok()) setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp() keeps the test body from running. Without it the injectors would
    // type and click on whatever display DISPLAY named before, since the variable is replaced only
    // when the server started.
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    // A new recorder for each test keeps events recorded in one test out of the counts of the
    // next.
    client_ = std::make_unique<XInputRecorder>(xvfb_->display());
    ASSERT_TRUE(client_->ok());
  }

  static velmora::test::XvfbDisplay* xvfb_;
  std::unique_ptr<XInputRecorder> client_;
};

velmora::test::XvfbDisplay* InputInjectionX11Test::xvfb_ = nullptr;

// Taps the listed keys one by one and compares the keysym of each press. 0x45 stands for Pause and
// 0xE045 for Num Lock, so the prefix must not be dropped. The keypad rows expect the navigation
// keysyms, such as XK_KP_Insert for 0x52, and not digits.
TEST_F(InputInjectionX11Test, EveryKeyOfTheTableArrivesAsItsKeysym) {
  struct Case {
    uint32_t scan_code;
    unsigned long keysym;
  } cases[] = {
      {0x01, XK_Escape}, {0x3B, XK_F1}, {0x3C, XK_F2}, {0x3D, XK_F3}, {0x3E, XK_F4},
      {0x3F, XK_F5}, {0x40, XK_F6}, {0x41, XK_F7}, {0x42, XK_F8}, {0x43, XK_F9},
      {0x44, XK_F10}, {0x57, XK_F11}, {0x58, XK_F12}, {0xE037, XK_Print}, {0x45, XK_Pause},
      {0x29, XK_grave}, {0x02, XK_1}, {0x03, XK_2}, {0x04, XK_3}, {0x05, XK_4}, {0x06, XK_5},
      {0x07, XK_6}, {0x08, XK_7}, {0x09, XK_8}, {0x0A, XK_9}, {0x0B, XK_0}, {0x0C, XK_minus},
      {0x0D, XK_equal}, {0x0E, XK_BackSpace}, {0x0F, XK_Tab}, {0x10, XK_q}, {0x11, XK_w},
      {0x12, XK_e}, {0x13, XK_r}, {0x14, XK_t}, {0x15, XK_y}, {0x16, XK_u}, {0x17, XK_i},
      {0x18, XK_o}, {0x19, XK_p}, {0x1A, XK_bracketleft}, {0x1B, XK_bracketright},
      {0x2B, XK_backslash}, {0x1E, XK_a}, {0x1F, XK_s}, {0x20, XK_d}, {0x21, XK_f},
      {0x22, XK_g}, {0x23, XK_h}, {0x24, XK_j}, {0x25, XK_k}, {0x26, XK_l},
      {0x27, XK_semicolon}, {0x28, XK_apostrophe}, {0x1C, XK_Return}, {0x2A, XK_Shift_L},
      {0x36, XK_Shift_R}, {0x2C, XK_z}, {0x2D, XK_x}, {0x2E, XK_c}, {0x2F, XK_v},
      {0x30, XK_b}, {0x31, XK_n}, {0x32, XK_m}, {0x33, XK_comma}, {0x34, XK_period},
      {0x35, XK_slash}, {0x1D, XK_Control_L}, {0xE01D, XK_Control_R}, {0x38, XK_Alt_L},
      {0xE038, XK_Alt_R}, {0xE05B, XK_Super_L}, {0xE05C, XK_Super_R}, {0x39, XK_space},
      {0xE05D, XK_Menu}, {0xE052, XK_Insert}, {0xE053, XK_Delete}, {0xE047, XK_Home},
      {0xE04F, XK_End}, {0xE049, XK_Prior}, {0xE051, XK_Next}, {0xE048, XK_Up},
      {0xE050, XK_Down}, {0xE04B, XK_Left}, {0xE04D, XK_Right}, {0xE045, XK_Num_Lock},
      {0x52, XK_KP_Insert}, {0x4F, XK_KP_End}, {0x50, XK_KP_Down}, {0x51, XK_KP_Next},
      {0x4B, XK_KP_Left}, {0x4C, XK_KP_Begin}, {0x4D, XK_KP_Right}, {0x47, XK_KP_Home},
      {0x48, XK_KP_Up}, {0x49, XK_KP_Prior}, {0x4E, XK_KP_Add}, {0x4A, XK_KP_Subtract},
      {0x37, XK_KP_Multiply}, {0xE035, XK_KP_Divide}, {0x53, XK_KP_Delete},
      {0xE01C, XK_KP_Enter}, {0x59, XK_KP_Equal},
      // The ISO key between left Shift and Z (here on a US layout).
      {0x56, XK_less},
  };
  // Every key of the ANSI table but Caps Lock, which changes the lock
  // instead, and the ISO key.
  ASSERT_EQ(std::size(cases), 104u);
  KeyboardInjectionOSX keyboard;
  for (const auto& c : cases) {
    keyboard.OnMessage(Key(c.scan_code, false));
    keyboard.OnMessage(Key(c.scan_code, true));
    // The server delivers events asynchronously, so the test waits for the press and the release
    // together. The exact count after it also catches a key that produces additional events, and
    // it guards the two index accesses.
    const auto& events = client_->WaitFor([](const auto& e) { return e.size() >= 2; });
    ASSERT_EQ(events.size(), 2u) << std::hex << c.scan_code;
    EXPECT_EQ(events[0].kind, Input::kKeyPress);
    EXPECT_EQ(events[1].kind, Input::kKeyRelease);
    EXPECT_EQ(events[0].keysym, c.keysym) << std::hex << c.scan_code << " gave " << events[0].keysym;
    // Clears the recording for the next key. Left in place, the old pair would satisfy the next
    // wait at once and the count would no longer be two.
    client_->Take();
  }
  // Num Lock was pressed once: put it back.
  keyboard.OnMessage(Key(0xE045, false));
  keyboard.OnMessage(Key(0xE045, true));
}

// Shift acts for as long as it is held, while Caps Lock flips on each press. The test therefore
// checks the text that a press produces, which depends on both.
TEST_F(InputInjectionX11Test, ShiftAndCapsLockGiveCapitals) {
  KeyboardInjectionOSX keyboard;
  // Taps A and returns the text of the last press. Shift events sent before the call can still
  // arrive after Take(), and picking the last press keeps them from being taken for the letter. An
  // empty string stands for no press at all, so the comparison fails without reading an empty
  // list.
  auto type_a = [&] {
    client_->Take();
    keyboard.OnMessage(Key(0x1E, false));
    keyboard.OnMessage(Key(0x1E, true));
    client_->WaitFor([](const auto& e) { return e.size() >= 2; });
    auto presses = client_->Of(Input::kKeyPress);
    return presses.empty() ? std::string() : presses.back().text;
  };
  EXPECT_EQ(type_a(), "a");
  // Shift stays down through the next type_a(), because the injector posts just the edges it is
  // sent.
  keyboard.OnMessage(Key(0x2A, false));
  EXPECT_EQ(type_a(), "A");
  keyboard.OnMessage(Key(0x2A, true));
  EXPECT_EQ(type_a(), "a");

  // The lock state belongs to the server that the whole suite shares. The injector flips it
  // instead of setting it, so the expectations below hold only from an unlocked start.
  ASSERT_FALSE(client_->CapsLocked());
  keyboard.OnMessage(Key(0x3A, false));
  EXPECT_TRUE(client_->CapsLocked());
  // The release of Caps Lock is ignored; otherwise a normal tap would flip the lock twice and
  // leave it unchanged.
  keyboard.OnMessage(Key(0x3A, true));
  EXPECT_TRUE(client_->CapsLocked());
  EXPECT_EQ(type_a(), "A");
  // The second press unlocks again, which also leaves the server unlocked for later tests. No
  // release is needed, since Caps Lock is not kept among the held keys.
  keyboard.OnMessage(Key(0x3A, false));
  EXPECT_FALSE(client_->CapsLocked());
  EXPECT_EQ(type_a(), "a");
}

// No captured rectangle is set, so fractions map onto the main display: (0.25, 0.75) gives 0.25 *
// 1440 = 360 and 0.75 * 900 = 675. The fraction 1 would give 1440, one past the edge, and is held
// at 1439.
TEST_F(InputInjectionX11Test, AbsoluteMovesMapOntoTheDisplay) {
  MouseInjectionOSX mouse;
  struct Case {
    float x, y;
    int px, py;
  } cases[] = {{0.5f, 0.5f, 720, 450}, {0, 0, 0, 0}, {1, 1, 1439, 899}, {0.25f, 0.75f, 360, 675}};
  for (const auto& c : cases) {
    mouse.OnMessage(Move(c.x, c.y));
    // Waits for the expected position and not for a number of events, because one move both posts
    // an event and warps the cursor. If the position never comes, the checks below report where
    // the pointer went.
    client_->WaitFor([&](const auto& events) {
      return !events.empty() && events.back().kind == Input::kMotion &&
             events.back().x_root == c.px && events.back().y_root == c.py;
    });
    EXPECT_EQ(client_->Pointer(), std::make_pair(c.px, c.py)) << c.x << "," << c.y;
    // Has to be fatal: back() on an empty list below would be undefined behaviour.
    ASSERT_GT(CountOf(*client_, Input::kMotion), 0u);
    EXPECT_EQ(client_->Of(Input::kMotion).back().x_root, c.px);
    client_->Take();
  }
}

// The pictures show the rectangle the capture grabs; a monitor change after
// the capture started does not move where a picture position lands.
TEST_F(InputInjectionX11Test, AbsoluteMovesKeepToTheCapturedRectangleWhenMonitorsChange) {
  MouseInjectionOSX mouse;
  // Clears the recording first, so that the end of an earlier move cannot satisfy the wait, then
  // tells whether the pointer really ended on the given pixel.
  auto moved_to = [&](float x, float y, int px, int py) {
    client_->Take();
    mouse.OnMessage(Move(x, y));
    client_->WaitFor([&](const auto& events) {
      return !events.empty() && events.back().x_root == px && events.back().y_root == py;
    });
    return client_->Pointer() == std::make_pair(px, py);
  };
  // The capture started on the right half of the screen.
  mouse.SetCapturedDisplay(DisplayRect{720, 0, 720, 900});
  // The rectangle starts at x = 720 and is 720 wide, so half of it is 720 + 360 = 1080.
  EXPECT_TRUE(moved_to(0.5f, 0.5f, 1080, 450));

  // A new first monitor on the left half appears mid-session.
  Display* display = XOpenDisplay(xvfb_->display().c_str());
  ASSERT_NE(display, nullptr);
  const Atom left = velmora::test::SetFirstMonitor(display, "VELMORA-LEFT", 0, 0, 720, 900);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  ASSERT_GT(count, 0);
  // Read before XRRFreeMonitors() releases the array.
  const int first_width = monitors[0].width;
  XRRFreeMonitors(monitors);
  // Proves that the monitor layout did change; without that the next move would show nothing about
  // keeping to the rectangle.
  EXPECT_EQ(first_width, 720) << "the new monitor did not come first";
  // Still measured from the captured rectangle: 720 + 0.25 * 720 = 900. Mapping onto the new left
  // monitor would give 180.
  EXPECT_TRUE(moved_to(0.25f, 0.5f, 900, 450));

  // The monitor lives in the shared server, so it must go before other tests map positions onto
  // the main display. XSync() has the server process the request before the connection closes.
  XRRDeleteMonitor(display, DefaultRootWindow(display), left);
  XSync(display, False);
  XCloseDisplay(display);
}

// From (720, 450) a delta of (15, -10) first warps the cursor to (705, 460) and then moves it to
// (720, 450). A client sees the delta between the two events, while the pointer ends where it
// began.
TEST_F(InputInjectionX11Test, RelativeMovesArriveAsTheDeltaAndTheCursorStays) {
  MouseInjectionOSX mouse;
  mouse.OnMessage(Move(0.5f, 0.5f));
  // The starting move has to arrive before the recording is cleared, or its motion would be
  // counted with the relative one.
  client_->WaitFor([](const auto& e) { return !e.empty(); });
  client_->Take();
  mouse.OnCursorVisibilityChanged(false);
  remoting_proto::ControlMessage message;
  message.mutable_mouse_message()->set_event_type(remoting_proto::kMouseMove);
  message.mutable_mouse_message()->set_delta_x(15);
  message.mutable_mouse_message()->set_delta_y(-10);
  mouse.OnMessage(message);
  // The cursor is put back by the delta first, then moves by it.
  const auto& events = client_->WaitFor([](const auto& e) { return e.size() >= 2; });
  // The predicate is never true, so this waits out the 100 ms and gives a stray event time to
  // arrive before the count is checked.
  client_->WaitFor([](const auto&) { return false; }, 100ms);
  ASSERT_EQ(events.size(), 2u);
  const auto& from = events[events.size() - 2];
  const auto& to = events.back();
  EXPECT_EQ(to.x_root - from.x_root, 15);
  EXPECT_EQ(to.y_root - from.y_root, -10);
  EXPECT_EQ(client_->Pointer(), std::make_pair(720, 450));
}

// X reports the wheel as buttons too: 1, 2 and 3 are left, middle and right, 4 is one step up and
// 5 one step down.
TEST_F(InputInjectionX11Test, ButtonsAndWheelStepsArriveAsXButtons) {
  MouseInjectionOSX mouse;
  mouse.OnMessage(Move(0.5f, 0.5f));
  for (auto type : {remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp,
                    remoting_proto::kMouseMiddleDown, remoting_proto::kMouseMiddleUp,
                    remoting_proto::kMouseRightDown, remoting_proto::kMouseRightUp}) {
    mouse.OnMessage(Mouse(type));
  }
  // Collects for a fixed time instead of waiting for six events, so that surplus button events
  // would show up in the comparison.
  client_->CollectFor(200ms);
  using Button = std::pair<Input::Kind, unsigned>;
  std::vector<Button> buttons;
  // The motion of the starting move is in the recording as well, hence the filter by kind. The
  // button messages carry no position, so the events must report the pointer's place.
  for (const auto& e : client_->Take()) {
    if (e.kind == Input::kButtonPress || e.kind == Input::kButtonRelease) {
      buttons.emplace_back(e.kind, e.button);
      EXPECT_EQ(e.x_root, 720);
      EXPECT_EQ(e.y_root, 450);
    }
  }
  EXPECT_EQ(buttons, (std::vector<Button>{{Input::kButtonPress, 1}, {Input::kButtonRelease, 1},
                                          {Input::kButtonPress, 2}, {Input::kButtonRelease, 2},
                                          {Input::kButtonPress, 3}, {Input::kButtonRelease, 3}}));

  // Deltas of 120, 60 + 60 and -240: one click up, one click up, two down.
  struct Case {
    std::vector<int32_t> deltas;
    unsigned button;
    size_t clicks;
  } cases[] = {{{120}, 4, 1}, {{60, 60}, 4, 1}, {{-240}, 5, 2}, {{-60}, 5, 0}, {{-60}, 5, 1}};
  // The rows depend on their order, since one injector serves them all. A click needs 120: the
  // first -60 gives none, and the second completes -120 and gives one click down.
  for (const auto& c : cases) {
    for (int32_t delta : c.deltas) {
      auto wheel = Mouse(remoting_proto::kMouseWheel);
      wheel.mutable_mouse_message()->set_wheel_delta(delta);
      mouse.OnMessage(wheel);
    }
    client_->CollectFor(300ms);
    // Each click is a press and a release, so counting the presses alone gives the number of
    // clicks.
    const auto presses = client_->Of(Input::kButtonPress);
    EXPECT_EQ(presses.size(), c.clicks) << c.deltas[0];
    for (const auto& press : presses) EXPECT_EQ(press.button, c.button);
    client_->Take();
  }
}

// A key held through XTest repeats until its release: whatever ends the
// viewer's input (the data channel closing, the session's end state, the
// injectors' teardown) releases every key and button still held, once.
TEST_F(InputInjectionX11Test, HeldKeysAndButtonsAreReleasedWhenTheViewerIsGone) {
  // For kTeardown nothing is called inside the block, so the destructors do the releasing. In the
  // other two cases the destructors run as well and must find nothing held; the count of exactly
  // one release checks that.
  enum class End { kChannelClosed, kReleaseHeld, kTeardown };
  for (End end : {End::kChannelClosed, End::kReleaseHeld, End::kTeardown}) {
    SCOPED_TRACE(static_cast<int>(end));
    client_->Take();
    {
      KeyboardInjectionOSX keyboard;
      MouseInjectionOSX mouse;
      keyboard.OnMessage(Key(0x1E, false));
      mouse.OnMessage(Mouse(remoting_proto::kMouseLeftDown));
      // Both presses must have arrived before the releases are counted as zero, or the check could
      // pass merely because nothing had been delivered yet.
      client_->WaitFor([](const auto& e) { return e.size() >= 2; });
      EXPECT_EQ(CountOf(*client_, Input::kKeyRelease), 0u);
      EXPECT_EQ(CountOf(*client_, Input::kButtonRelease), 0u);
      if (end == End::kChannelClosed) {
        keyboard.OnChannelClosed();
        mouse.OnChannelClosed();
      } else if (end == End::kReleaseHeld) {
        keyboard.ReleaseHeld();
        mouse.ReleaseHeld();
      }
    }
    // Placed after the inner block, so the injectors are already destroyed and their releases are
    // part of the count.
    client_->WaitFor([&](const auto&) {
      return CountOf(*client_, Input::kKeyRelease) == 1 &&
             CountOf(*client_, Input::kButtonRelease) == 1;
    });
    ASSERT_EQ(CountOf(*client_, Input::kKeyRelease), 1u);
    EXPECT_EQ(client_->Of(Input::kKeyRelease)[0].keysym, static_cast<unsigned long>(XK_a));
    ASSERT_EQ(CountOf(*client_, Input::kButtonRelease), 1u);
    EXPECT_EQ(client_->Of(Input::kButtonRelease)[0].button, 1u);
  }
}

}  // namespace
}  // namespace remoting
