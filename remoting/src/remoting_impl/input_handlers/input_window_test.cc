// A real viewer window on a private Xvfb: keys and clicks from xdotool and a
// virtual SDL gamepad travel through the viewer's session core and a real
// loopback WebRTC data channel to a host core that records them; the host's
// cursor reports drive the viewer's cursor capture.
#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "platform/window_x11/testing/run_on_main.h"
#include "platform/window_x11/cursor.h"
#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/window.h"
#include "platform/gamepad_sdl/virtual_gamepad_linux.h"
#include "remoting/src/remoting_impl/cursor_capture/cursor_capture_osx.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "remoting/src/remoting_impl/gui/imgui_renderer_osx.h"
#include "remoting/src/remoting_impl/input_handlers/input_dispatcher_osx.h"
#include "remoting/src/remoting_impl/remoting_impl.h"
#include "remoting/src/remoting_impl/signaling_channel/fake_signaling_channel.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "rtc_base/logging.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace remoting {
namespace {

using window_x11::testing::RunOnMain;

using namespace std::chrono_literals;
using remoting_proto::ControlMessage;
using velmora::test::Subprocess;
using velmora::test::WaitUntil;
using State = webrtc::PeerConnectionInterface::PeerConnectionState;

// FindXWindow looks the window up by this title, so any other window a test opens needs a
// different one.
constexpr char kTitle[] = "Input Window Test";

using remoting::testing::FakeMouseInjector;
using remoting::testing::FakeSignalingChannel;

// Each core gets its own instance. The two raw pointers are borrowed: the objects are handed to
// the core by unique_ptr, so they are null until the core asks for the part and good only as long
// as the core keeps it.
struct Parts : RemotingParts {
  FakeSignalingChannel* channel = nullptr;
  FakeMouseInjector* recorder = nullptr;  // the host's first observer: keeps every message
  std::unique_ptr<SignalingChannelInterface> CreateSignalingChannel(bool) override {
    // One end of an in-memory broker: payloads reach the other end's
    // observer on a relay thread, in order.
    auto c = std::make_unique<FakeSignalingChannel>(FakeSignalingChannel::Delivery::kOnRelayThread);
    // Noted before the return, which moves the ownership to the core.
    channel = c.get();
    return c;
  }
  std::unique_ptr<InputInjectionMouseInterface> CreateMouseInjector() override {
    auto r = std::make_unique<FakeMouseInjector>();
    recorder = r.get();
    return r;
  }
  // The viewer's real parts.
  std::unique_ptr<ImGuiRendererBase> CreateOverlay(const std::string& storage) override {
    return std::make_unique<ImGuiRendererOSX>(storage);
  }
  std::unique_ptr<CursorCaptureBase> CreateCursorCapture() override {
    return std::make_unique<CursorCaptureOSX>();
  }
  std::unique_ptr<InputDispatcherBase> CreateInputDispatcher(
      InputDispatcherObserver* observer, ImGuiRendererBase* overlay,
      GamepadState* states) override {
    return std::make_unique<InputDispatcherOSX>(observer, overlay, states, nullptr);
  }
};

// The session view: every window event goes to the core.
class ForwardingView : public window_x11::View {
 public:
  // Holds a bare pointer to the core, so no event may arrive once the core is gone; TearDown
  // closes and drops the window before the viewer for this reason.
  explicit ForwardingView(RemotingImpl* core) : core_(core) {}
  void MouseMoved(const window_x11::Event& e) override { Forward(e); }
  void MouseDown(const window_x11::Event& e) override { Forward(e); }
  void MouseUp(const window_x11::Event& e) override { Forward(e); }
  void MouseDragged(const window_x11::Event& e) override { Forward(e); }
  void RightMouseDown(const window_x11::Event& e) override { Forward(e); }
  void RightMouseUp(const window_x11::Event& e) override { Forward(e); }
  void OtherMouseDown(const window_x11::Event& e) override { Forward(e); }
  void OtherMouseUp(const window_x11::Event& e) override { Forward(e); }
  void KeyDown(const window_x11::Event& e) override { Forward(e); }
  void KeyUp(const window_x11::Event& e) override { Forward(e); }
  void FlagsChanged(const window_x11::Event& e) override { Forward(e); }
  void ScrollWheel(const window_x11::Event& e) override { Forward(e); }
  void WindowDidResignKey(const window_x11::Event& e) override { Forward(e); }
  bool AcceptsFirstResponder() const override { return true; }
  void ViewDidMoveToWindow() override {
    // Key events go to the first responder, so the view claims that role as soon as it is
    // attached; the check covers a call made while it has no window.
    if (window()) window()->MakeFirstResponder(this);
  }

 private:
  // The message carries the address of the caller's event, so it is good only for the duration of
  // this call.
  void Forward(const window_x11::Event& e) { core_->HandleWindowMessage(WindowMessage{&e}); }
  RemotingImpl* core_;
};

// Three base64url parts joined by dots, the shape of a JWT. The header names the algorithm "none"
// and the third part is just the encoded text "sig", computed from nothing. Host and viewer
// connect with the same token.
std::string Token() {
  return EncodeBase64Url(R"({"alg":"none"})") + "." + EncodeBase64Url(R"({"attended":false})") +
         "." + EncodeBase64Url("sig");
}

// Polled while the connection is still being set up, when there may be no peer connection yet,
// hence the null check first.
bool Connected(RemotingImpl* core) {
  return core->peer_connection() &&
         core->peer_connection()->peer_connection_state() == State::kConnected;
}

// Runs a host core and a viewer core in one process. Input from xdotool arrives on the main loop
// thread, passes through ForwardingView into the viewer core, and ends up in the host's
// FakeMouseInjector, whose record the tests poll from their own thread. The display and the loop
// thread serve the whole suite, while cores, parts and window are made anew for each test. The
// viewer and its window are created and destroyed on the loop thread through RunOnMain; the host
// is created and destroyed on the test thread.
class InputWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new velmora::test::XvfbDisplay();
    // The environment is complete before the loop thread starts: setenv must not race with a
    // getenv on another thread, and the loop has to find the private display in DISPLAY.
    setenv("DISPLAY", display_->display().c_str(), 1);
    // The gamepad events reach the viewer even when the window manager-less
    // display gives its window no focus.
    setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
    setenv("VELMORA_ALLOW_LOOPBACK_ICE", "1", 1);
    // A free port on loopback, so the STUN address never points outside this machine.
    setenv("VELMORA_STUN_URI",
           ("stun:127.0.0.1:" + std::to_string(velmora::test::FreePort())).c_str(), 1);
    rtc::LogMessage::LogToDebug(rtc::LS_NONE);
    // The main thread of the viewer for the whole process.
    main_ = new std::thread([] { window_x11::MainLoop::Shared().Run(); });
  }
  static void TearDownTestSuite() {
    // Run has to return before the join can, and the display goes last because the loop thread
    // uses it until then.
    window_x11::MainLoop::Shared().Terminate();
    main_->join();
    delete main_;
    delete display_;
  }

  void SetUp() override {
    ASSERT_TRUE(display_->ok()) << display_->error();
    host_parts_ = std::make_shared<Parts>();
    viewer_parts_ = std::make_shared<Parts>();
    host_ = std::make_unique<RemotingImpl>(true, "/tmp", host_parts_, ConnectTimeouts{20s, 20s});
    // RunOnMain hands the callback's value back to the caller; callbacks with nothing to report
    // return 0.
    RunOnMain([this] {
      viewer_ = std::make_unique<RemotingImpl>(false, "/tmp", viewer_parts_,
                                               ConnectTimeouts{20s, 20s});
      window_ = std::make_unique<window_x11::Window>(
          window_x11::Rect{{0, 0}, {640, 360}}, window_x11::kWindowStyleTitled,
          window_x11::BackingStoreType::kBuffered, false);
      window_->SetTitle(kTitle);
      // Asks for moves with no button pressed, which is what xdotool's mousemove produces.
      window_->SetAcceptsMouseMovedEvents(true);
      // The view must be in place before InitWindow below, which is given the window's content
      // view.
      window_->SetContentView(std::make_shared<ForwardingView>(viewer_.get()));
      window_->MakeKeyAndOrderFront();
      viewer_->InitWindow(window_->content_view());
      return 0;
    });
    host_->Connect("s1", Token(), "app", "", "relay");
    // The viewer's main thread is the loop's, where it was made.
    RunOnMain([this] {
      viewer_->Connect("s1", Token(), "app", "", "relay");
      return 0;
    });
    // The pointers are set only once each core has asked its Parts for a channel, so this has to
    // follow both Connect calls. Each end needs its peer, as offers and answers travel both ways.
    host_parts_->channel->set_peer(viewer_parts_->channel);
    viewer_parts_->channel->set_peer(host_parts_->channel);
    // The wait of 30 s is longer than the 20 s connect timeouts given to the cores, so a core's
    // own timeout runs out first.
    ASSERT_TRUE(WaitUntil([&] { return Connected(host_.get()) && Connected(viewer_.get()); }, 30s));
    // Looked at on the loop thread, where the viewer lives. A connected peer connection is not
    // enough for the tests: window events also need the input handler.
    ASSERT_TRUE(WaitUntil([&] { return RunOnMain([&] { return viewer_->input_handler() != nullptr; }); }));
    // The channel is open once the host hears anything; wait for its open
    // state through a harmless probe.
    auto window = velmora::test::FindXWindow(display_->display(), kTitle);
    // Looked up afresh on each round until the window is there and mapped; the id and position
    // used below come from the last lookup.
    ASSERT_TRUE(WaitUntil([&] {
      window = velmora::test::FindXWindow(display_->display(), kTitle);
      return window && window->mapped;
    }));
    window_id_ = window->id;
    // For a window reported at (0, 0) with 640 by 360 pixels the center is (320, 180).
    center_x_ = window->x + window->width / 2;
    center_y_ = window->y + window->height / 2;
    // The pointer goes inside the window so that clicks hit it. Keys follow the X input focus
    // instead, which no window manager sets here, so the focus is given by window id.
    ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(center_x_), std::to_string(center_y_)}), 0);
    ASSERT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(window_id_)}), 0);
  }

  void TearDown() override {
    // The ends are unlinked first so that neither delivers to a channel that is being destroyed. A
    // channel is null if its core never asked for one.
    if (host_parts_->channel) host_parts_->channel->set_peer(nullptr);
    if (viewer_parts_->channel) viewer_parts_->channel->set_peer(nullptr);
    RunOnMain([this] {
      // The core lets go of the window before it closes, and the window with its forwarding view
      // goes before the core that the view points to. All of it runs on the loop thread, where
      // these objects were made.
      viewer_->TermWindow();
      window_->Close();
      window_.reset();
      viewer_.reset();
      return 0;
    });
    host_.reset();
  }

  // Returns the exit code of xdotool, or -1 if Wait gives none within 10 s, so a comparison with 0
  // catches a failed run and a hanging one alike.
  int Xdotool(std::vector<std::string> args) {
    Subprocess::Options options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"DISPLAY", display_->display()}};
    options.pipe_stdin = false;
    Subprocess p(options);
    return p.Wait(10s).value_or(-1);
  }

  // The recorded keyboard and mouse button messages, as short names.
  std::vector<std::string> KeysAndButtons() {
    std::vector<std::string> out;
    for (const auto& m : host_parts_->recorder->Messages()) {
      if (m.has_keyboard_message()) {
        // A release of scan code 30 becomes "up:30"; any event type other than kKeyUp is shown as
        // "down:".
        out.push_back((m.keyboard_message().event_type() == remoting_proto::kKeyUp ? "up:" : "down:") +
                      std::to_string(m.keyboard_message().scan_code()));
      } else if (m.has_mouse_message() &&
                 m.mouse_message().event_type() != remoting_proto::kMouseMove) {
        // Moves are left out because positioning the pointer adds a number of them that is not
        // fixed, and the test compares the whole list.
        out.push_back(remoting_proto::MouseEvent_Name(m.mouse_message().event_type()));
      }
    }
    return out;
  }

  static velmora::test::XvfbDisplay* display_;
  static std::thread* main_;
  // Held by the test as well, so the channel and recorder pointers can be reached from here.
  std::shared_ptr<Parts> host_parts_, viewer_parts_;
  std::unique_ptr<RemotingImpl> host_, viewer_;
  std::unique_ptr<window_x11::Window> window_;
  unsigned long window_id_ = 0;
  int center_x_ = 0, center_y_ = 0;
};

velmora::test::XvfbDisplay* InputWindowTest::display_ = nullptr;
std::thread* InputWindowTest::main_ = nullptr;

TEST_F(InputWindowTest, KeysClicksAndGamepadReachTheHostInOrder) {
  ASSERT_EQ(Xdotool({"key", "a"}), 0);
  ASSERT_EQ(Xdotool({"click", "1"}), 0);
  ASSERT_EQ(Xdotool({"click", "3"}), 0);
  ASSERT_EQ(Xdotool({"key", "KP_Enter"}), 0);
  // Scan code 30 is 0x1E, the A key. Keypad Enter carries the 0xE0 prefix, which tells it from the
  // main Enter key, 0x1C; as text the code is 57372.
  const std::vector<std::string> want = {
      "down:30", "up:30", "kMouseLeftDown", "kMouseLeftUp", "kMouseRightDown", "kMouseRightUp",
      "down:" + std::to_string(0xE01C), "up:" + std::to_string(0xE01C)};
  // Waits for enough entries only; the comparison after it then checks order and content, and
  // prints the list if the wait ran out.
  EXPECT_TRUE(WaitUntil([&] { return KeysAndButtons().size() >= want.size(); }, 10s));
  EXPECT_EQ(KeysAndButtons(), want);

  // A pointer move inside the window maps into [0, 1].
  ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(center_x_ + 50), std::to_string(center_y_)}), 0);
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& m : host_parts_->recorder->Messages()) {
      // An unset mouse message reads as its default values, so the check for absolute_x also rules
      // out keyboard and other messages.
      if (m.mouse_message().event_type() == remoting_proto::kMouseMove &&
          m.mouse_message().has_absolute_x()) {
        return true;
      }
    }
    return false;
  }));
  // Covers every position recorded so far, including those from SetUp and the clicks. Both ends of
  // the range are allowed.
  for (const auto& m : host_parts_->recorder->Messages()) {
    if (!m.has_mouse_message() || !m.mouse_message().has_absolute_x()) continue;
    EXPECT_GE(m.mouse_message().absolute_x(), 0.0f);
    EXPECT_LE(m.mouse_message().absolute_x(), 1.0f);
  }

  // A virtual gamepad: connection, then its buttons and sticks.
  std::unique_ptr<gamepad_sdl::testing::VirtualGamepad> pad;
  // The pad is created, driven and destroyed on the loop thread, like the viewer that sees its
  // events.
  RunOnMain([&] {
    pad = std::make_unique<gamepad_sdl::testing::VirtualGamepad>();
    return 0;
  });
  ASSERT_TRUE(pad->ok());
  // Searches the whole record from its start on each round, so a message that arrived before the
  // call counts too.
  auto gamepad = [&](auto pred) {
    return WaitUntil([&] {
      for (const auto& m : host_parts_->recorder->Messages()) {
        if (pred(m)) return true;
      }
      return false;
    });
  };
  EXPECT_TRUE(gamepad([](const ControlMessage& m) {
    return m.has_gamepad_connection_message() && m.gamepad_connection_message().connected() &&
           m.gamepad_connection_message().gamepad_id() == 0;
  }));
  RunOnMain([&] {
    pad->SetButton(SDL_CONTROLLER_BUTTON_A, true);
    // SDL's vertical axis grows downwards, so -32768 is the stick pushed fully up. The message has
    // up as positive and is expected to hold exactly 1.0.
    pad->SetAxis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    return 0;
  });
  EXPECT_TRUE(gamepad([](const ControlMessage& m) {
    // The button bit and the stick value have to appear in the same message.
    return m.has_gamepad_message() && (m.gamepad_message().buttons() & 0x1000) &&
           m.gamepad_message().thumb_ly() == 1.0f;
  }));
  RunOnMain([&] {
    // Destroying the virtual pad is what unplugs it.
    pad.reset();
    return 0;
  });
  EXPECT_TRUE(gamepad([](const ControlMessage& m) {
    return m.has_gamepad_connection_message() && !m.gamepad_connection_message().connected();
  }));
}

TEST_F(InputWindowTest, HostCursorReportsAndFocusDriveCursorCapture) {
  // Owned by the viewer, so it is good only until TearDown.
  CursorCaptureBase* capture = viewer_->cursor_capture();
  // True while the pointer is cut loose from mouse movement, the visible sign of a capture. The
  // state is read on the loop thread.
  auto detached = [] { return RunOnMain([] { return !window_x11::IsMouseAssociatedWithCursorPosition(); }); };
  // Takes the viewer from a free cursor to a captured one: the host's report makes capture
  // required, and the next click in the window carries it out. A failed ASSERT leaves only this
  // lambda, not the test.
  auto hidden_and_click = [&] {
    host_->OnCursorVisibilityChanged(false);
    ASSERT_TRUE(WaitUntil([&] { return capture->IsCursorCaptureRequired(); }));
    EXPECT_FALSE(capture->IsCursorCaptured()) << "nothing before the next click";
    EXPECT_FALSE(detached());
    ASSERT_EQ(Xdotool({"click", "1"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return capture->IsCursorCaptured(); }));
    EXPECT_TRUE(WaitUntil(detached));
    // Read once without waiting, so a capture has to hide the cursor no later than the moment it
    // is seen detached.
    EXPECT_TRUE(RunOnMain([] { return window_x11::Cursor::IsHidden(); }));
  };

  hidden_and_click();
  // The host shows its cursor: released.
  host_->OnCursorVisibilityChanged(true);
  EXPECT_TRUE(WaitUntil([&] { return !capture->IsCursorCaptured(); }));
  EXPECT_TRUE(WaitUntil([&] { return !detached(); }));
  EXPECT_FALSE(RunOnMain([] { return window_x11::Cursor::IsHidden(); }));

  // Captured again, then the window loses the focus: released.
  hidden_and_click();
  auto other = RunOnMain([] {
    // Placed at (700, 500), clear of the viewer's 640 by 360 window at the origin, so it does not
    // cover the point that was clicked.
    auto w = std::make_unique<window_x11::Window>(window_x11::Rect{{700, 500}, {100, 100}},
                                              window_x11::kWindowStyleTitled,
                                              window_x11::BackingStoreType::kBuffered, false);
    w->SetTitle("Other Window");
    w->MakeKeyAndOrderFront();
    return w;
  });
  std::optional<velmora::test::XWindowInfo> info;
  ASSERT_TRUE(WaitUntil([&] {
    info = velmora::test::FindXWindow(display_->display(), "Other Window");
    return info && info->mapped;
  }));
  // The host still reports its cursor as hidden, so the release checked below can come only from
  // the viewer losing the focus.
  ASSERT_EQ(Xdotool({"windowfocus", "--sync", std::to_string(info->id)}), 0);
  EXPECT_TRUE(WaitUntil([&] { return !capture->IsCursorCaptured(); }));
  EXPECT_TRUE(WaitUntil([&] { return !detached(); }));
  // Windows belong to the loop thread, so this one is destroyed there and not when the local
  // variable leaves scope on the test thread.
  RunOnMain([&] {
    other->Close();
    other.reset();
    return 0;
  });
}

}  // namespace
}  // namespace remoting
