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
#include "tests/support/xvfb/xvfb_fixture.h"

// X11 last: its macros clash with the names of the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace remoting {
namespace {

using namespace std::chrono_literals;

// A full-screen window that holds the input focus and keeps every input
// event it receives.
class RecordingClient {
 public:
  explicit RecordingClient(const std::string& display) {
    display_ = XOpenDisplay(display.c_str());
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                            PointerMotionMask | ExposureMask;
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                            DisplayWidth(display_, screen), DisplayHeight(display_, screen), 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
    Drain(50ms);
    events_.clear();
  }
  ~RecordingClient() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // Collects events until `done` holds for what has arrived, or the time
  // passes.
  const std::vector<XEvent>& WaitFor(const std::function<bool(const std::vector<XEvent>&)>& done,
                                     std::chrono::milliseconds timeout = 3s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done(events_) && std::chrono::steady_clock::now() < deadline) Drain(10ms);
    return events_;
  }
  std::vector<XEvent> Take() {
    std::vector<XEvent> out;
    out.swap(events_);
    return out;
  }
  std::vector<XEvent> Of(int type) const {
    std::vector<XEvent> out;
    for (const auto& e : events_) {
      if (e.type == type) out.push_back(e);
    }
    return out;
  }
  size_t Count(int type) const { return Of(type).size(); }

  KeySym Unshifted(const XEvent& key) const {
    return XkbKeycodeToKeysym(display_, static_cast<KeyCode>(key.xkey.keycode), 0, 0);
  }
  static std::string Text(XEvent key) {
    char buffer[16] = {};
    KeySym keysym;
    const int n = XLookupString(&key.xkey, buffer, sizeof(buffer), &keysym, nullptr);
    return std::string(buffer, n > 0 ? n : 0);
  }
  bool CapsLocked() const {
    XkbStateRec state;
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return (state.locked_mods & LockMask) != 0;
  }
  std::pair<int, int> Pointer() const {
    Window root, child;
    int x = 0, y = 0, wx, wy;
    unsigned int mask;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

 private:
  void Drain(std::chrono::milliseconds wait) {
    XSync(display_, False);
    std::this_thread::sleep_for(wait);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == KeyPress || event.type == KeyRelease || event.type == ButtonPress ||
          event.type == ButtonRelease || event.type == MotionNotify) {
        events_.push_back(event);
      }
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  std::vector<XEvent> events_;
};

remoting_proto::ControlMessage Key(uint32_t scan_code, bool up) {
  remoting_proto::ControlMessage message;
  message.mutable_keyboard_message()->set_scan_code(scan_code);
  message.mutable_keyboard_message()->set_event_type(up ? remoting_proto::kKeyUp
                                                        : remoting_proto::kKeyDown);
  return message;
}

remoting_proto::ControlMessage Move(float x, float y) {
  remoting_proto::ControlMessage message;
  message.mutable_mouse_message()->set_event_type(remoting_proto::kMouseMove);
  message.mutable_mouse_message()->set_absolute_x(x);
  message.mutable_mouse_message()->set_absolute_y(y);
  return message;
}

remoting_proto::ControlMessage Mouse(remoting_proto::MouseEvent type) {
  remoting_proto::ControlMessage message;
  message.mutable_mouse_message()->set_event_type(type);
  return message;
}

class InputInjectionX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new velmora::test::XvfbDisplay(1440, 900);
    if (xvfb_->ok()) setenv("DISPLAY", xvfb_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << xvfb_->error();
    client_ = std::make_unique<RecordingClient>(xvfb_->display());
    ASSERT_TRUE(client_->ok());
  }

  static velmora::test::XvfbDisplay* xvfb_;
  std::unique_ptr<RecordingClient> client_;
};

velmora::test::XvfbDisplay* InputInjectionX11Test::xvfb_ = nullptr;

TEST_F(InputInjectionX11Test, EveryKeyOfTheTableArrivesAsItsKeysym) {
  struct Case {
    uint32_t scan_code;
    KeySym keysym;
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
  };
  // Every key of the table but Caps Lock, which changes the lock instead.
  ASSERT_EQ(std::size(cases), 103u);
  KeyboardInjectionOSX keyboard;
  for (const auto& c : cases) {
    keyboard.OnMessage(Key(c.scan_code, false));
    keyboard.OnMessage(Key(c.scan_code, true));
    const auto& events = client_->WaitFor([](const auto& e) { return e.size() >= 2; });
    ASSERT_EQ(events.size(), 2u) << std::hex << c.scan_code;
    EXPECT_EQ(events[0].type, KeyPress);
    EXPECT_EQ(events[1].type, KeyRelease);
    EXPECT_EQ(client_->Unshifted(events[0]), c.keysym)
        << std::hex << c.scan_code << " gave " << XKeysymToString(client_->Unshifted(events[0]));
    client_->Take();
  }
  // Num Lock was pressed once: put it back.
  keyboard.OnMessage(Key(0xE045, false));
  keyboard.OnMessage(Key(0xE045, true));
}

TEST_F(InputInjectionX11Test, ShiftAndCapsLockGiveCapitals) {
  KeyboardInjectionOSX keyboard;
  auto type_a = [&] {
    client_->Take();
    keyboard.OnMessage(Key(0x1E, false));
    keyboard.OnMessage(Key(0x1E, true));
    client_->WaitFor([](const auto& e) { return e.size() >= 2; });
    auto presses = client_->Of(KeyPress);
    return presses.empty() ? std::string() : RecordingClient::Text(presses.back());
  };
  EXPECT_EQ(type_a(), "a");
  keyboard.OnMessage(Key(0x2A, false));
  EXPECT_EQ(type_a(), "A");
  keyboard.OnMessage(Key(0x2A, true));
  EXPECT_EQ(type_a(), "a");

  ASSERT_FALSE(client_->CapsLocked());
  keyboard.OnMessage(Key(0x3A, false));
  EXPECT_TRUE(client_->CapsLocked());
  keyboard.OnMessage(Key(0x3A, true));
  EXPECT_TRUE(client_->CapsLocked());
  EXPECT_EQ(type_a(), "A");
  keyboard.OnMessage(Key(0x3A, false));
  EXPECT_FALSE(client_->CapsLocked());
  EXPECT_EQ(type_a(), "a");
}

TEST_F(InputInjectionX11Test, AbsoluteMovesMapOntoTheDisplay) {
  MouseInjectionOSX mouse;
  struct Case {
    float x, y;
    int px, py;
  } cases[] = {{0.5f, 0.5f, 720, 450}, {0, 0, 0, 0}, {1, 1, 1439, 899}, {0.25f, 0.75f, 360, 675}};
  for (const auto& c : cases) {
    mouse.OnMessage(Move(c.x, c.y));
    client_->WaitFor([&](const auto& events) {
      return !events.empty() && events.back().type == MotionNotify &&
             events.back().xmotion.x_root == c.px && events.back().xmotion.y_root == c.py;
    });
    EXPECT_EQ(client_->Pointer(), std::make_pair(c.px, c.py)) << c.x << "," << c.y;
    ASSERT_GT(client_->Count(MotionNotify), 0u);
    EXPECT_EQ(client_->Of(MotionNotify).back().xmotion.x_root, c.px);
    client_->Take();
  }
}

TEST_F(InputInjectionX11Test, RelativeMovesArriveAsTheDeltaAndTheCursorStays) {
  MouseInjectionOSX mouse;
  mouse.OnMessage(Move(0.5f, 0.5f));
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
  client_->WaitFor([](const auto&) { return false; }, 100ms);
  ASSERT_EQ(events.size(), 2u);
  const auto& from = events[events.size() - 2].xmotion;
  const auto& to = events.back().xmotion;
  EXPECT_EQ(to.x_root - from.x_root, 15);
  EXPECT_EQ(to.y_root - from.y_root, -10);
  EXPECT_EQ(client_->Pointer(), std::make_pair(720, 450));
}

TEST_F(InputInjectionX11Test, ButtonsAndWheelStepsArriveAsXButtons) {
  MouseInjectionOSX mouse;
  mouse.OnMessage(Move(0.5f, 0.5f));
  for (auto type : {remoting_proto::kMouseLeftDown, remoting_proto::kMouseLeftUp,
                    remoting_proto::kMouseMiddleDown, remoting_proto::kMouseMiddleUp,
                    remoting_proto::kMouseRightDown, remoting_proto::kMouseRightUp}) {
    mouse.OnMessage(Mouse(type));
  }
  client_->WaitFor([](const auto&) { return false; }, 200ms);
  std::vector<std::pair<int, unsigned>> buttons;
  for (const auto& e : client_->Take()) {
    if (e.type == ButtonPress || e.type == ButtonRelease) {
      buttons.emplace_back(e.type, e.xbutton.button);
      EXPECT_EQ(e.xbutton.x_root, 720);
      EXPECT_EQ(e.xbutton.y_root, 450);
    }
  }
  EXPECT_EQ(buttons, (std::vector<std::pair<int, unsigned>>{{ButtonPress, 1}, {ButtonRelease, 1},
                                                            {ButtonPress, 2}, {ButtonRelease, 2},
                                                            {ButtonPress, 3}, {ButtonRelease, 3}}));

  // Deltas of 120, 60 + 60 and -240: one click up, one click up, two down.
  struct Case {
    std::vector<int32_t> deltas;
    unsigned button;
    size_t clicks;
  } cases[] = {{{120}, 4, 1}, {{60, 60}, 4, 1}, {{-240}, 5, 2}, {{-60}, 5, 0}, {{-60}, 5, 1}};
  for (const auto& c : cases) {
    for (int32_t delta : c.deltas) {
      auto wheel = Mouse(remoting_proto::kMouseWheel);
      wheel.mutable_mouse_message()->set_wheel_delta(delta);
      mouse.OnMessage(wheel);
    }
    client_->WaitFor([&](const auto&) { return client_->Count(ButtonRelease) >= c.clicks + 1; },
                     300ms);
    const auto presses = client_->Of(ButtonPress);
    EXPECT_EQ(presses.size(), c.clicks) << c.deltas[0];
    for (const auto& press : presses) EXPECT_EQ(press.xbutton.button, c.button);
    client_->Take();
  }
}

TEST_F(InputInjectionX11Test, TeardownReleasesHeldKeysAndButtons) {
  {
    KeyboardInjectionOSX keyboard;
    MouseInjectionOSX mouse;
    keyboard.OnMessage(Key(0x1E, false));
    mouse.OnMessage(Mouse(remoting_proto::kMouseLeftDown));
    client_->WaitFor([](const auto& e) { return e.size() >= 2; });
    EXPECT_EQ(client_->Count(KeyRelease), 0u);
    EXPECT_EQ(client_->Count(ButtonRelease), 0u);
  }
  client_->WaitFor([&](const auto&) {
    return client_->Count(KeyRelease) == 1 && client_->Count(ButtonRelease) == 1;
  });
  ASSERT_EQ(client_->Count(KeyRelease), 1u);
  EXPECT_EQ(client_->Unshifted(client_->Of(KeyRelease)[0]), static_cast<KeySym>(XK_a));
  ASSERT_EQ(client_->Count(ButtonRelease), 1u);
  EXPECT_EQ(client_->Of(ButtonRelease)[0].xbutton.button, 1u);
}

}  // namespace
}  // namespace remoting
