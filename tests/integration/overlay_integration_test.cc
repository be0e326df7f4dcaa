// The viewer's overlay in a real session: two velmora_session processes over
// a real TLS mosquitto on 127.0.0.1, each on its own Xvfb, the viewer's menu
// worked with real clicks from xdotool.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/proto/remoting_proto.pb.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/x_input_recorder.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ExecutableDir;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;
using Input = velmora::test::XInputRecorder::Input;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kOverlayUp[] = "Connecting screen:  (button: none, in progress: false, visible: false)";
constexpr char kWindow[] = "Velmora Session";
// The session window's content, and the overlay's layout in it: the
// floating button 10 dp from the top-right corner; the menu (four 100 dp
// tiles under the 48 dp title) and the video-settings popup centred.
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kMenuWidth = 8 + 4 * 100 + 3 * 8 + 8, kMenuHeight = 8 + 48 + 8 + 100 + 8;
constexpr int kMenuX = (kWidth - kMenuWidth) / 2, kMenuY = (kHeight - kMenuHeight) / 2;
constexpr int kButtonX = kWidth - 10 - 25, kButtonY = 10 + 25;

std::string Token() {
  return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
         remoting::EncodeBase64Url(R"({"attended":false,"member_name":"Test Member"})") + "." +
         remoting::EncodeBase64Url("sig");
}

class OverlayIntegrationTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  OverlayIntegrationTest() : SessionLogs("velmora-ov-home") {}
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(display_.ok()) << display_.error();
    ASSERT_TRUE(host_display_.ok()) << host_display_.error();
    session_id_ = "ov-" + std::to_string(velmora::test::FreePort());
  }


  std::unique_ptr<Subprocess> Start(bool viewer) {
    // Each on its own display: the host injects what the viewer sends.
    return velmora::test::StartSessionProgram(
        viewer,
        velmora::test::SessionEnvironment(broker_, home_.path(),
                                          viewer ? display_.display() : host_display_.display()),
        home_, session_id_, Token());
  }

  void Connected() {
    ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
    ASSERT_TRUE(WaitFor(ViewerLog(), kOverlayUp)) << Logs();
    ASSERT_TRUE(WaitFor(ViewerLog(), "Viewer input ready")) << Logs();
    ASSERT_TRUE(WaitUntil([&] {
      auto w = velmora::test::FindXWindow(display_.display(), kWindow);
      return w && w->mapped;
    }));
  }
  bool MenuShown() { return Bright(kMenuX, kMenuY, kMenuX + kMenuWidth, kMenuY + 64); }
  std::string WindowId() {
    auto window = velmora::test::FindXWindow(display_.display(), kWindow);
    return window ? std::to_string(window->id) : std::string();
  }

  int Xdotool(std::vector<std::string> args) {
    Subprocess::Options options;
    options.argv = {"xdotool"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"DISPLAY", display_.display()}};
    options.pipe_stdin = false;
    Subprocess p(options);
    return p.Wait(10s).value_or(-1);
  }

  // A click at (x, y) of the session window's content; the pointer rests
  // there first so the overlay sees where it is before the press.
  void Click(int x, int y) {
    auto window = velmora::test::FindXWindow(display_.display(), kWindow);
    ASSERT_TRUE(window);
    ASSERT_EQ(Xdotool({"mousemove", "--sync", std::to_string(window->x + x),
                       std::to_string(window->y + y)}),
              0);
    std::this_thread::sleep_for(300ms);  // a few overlay frames at the pointer
    ASSERT_EQ(Xdotool({"click", "1"}), 0);
    std::this_thread::sleep_for(300ms);
  }

  // Whether the window shows overlay text (near-white pixels) in the
  // rectangle; the picture behind is the host's empty, black screen.
  bool Bright(int x0, int y0, int x1, int y1) {
    auto shot = velmora::test::CaptureXWindow(display_.display(), kWindow);
    if (!shot) return false;
    int count = 0;
    for (int y = std::max(0, y0); y < std::min(shot->height, y1); ++y) {
      for (int x = std::max(0, x0); x < std::min(shot->width, x1); ++x) {
        const auto p = shot->At(x, y);
        if (p[0] > 180 && p[1] > 180 && p[2] > 180) ++count;
      }
    }
    return count > 20;
  }
  bool WaitBright(int x0, int y0, int x1, int y1) {
    return WaitUntil([&] { return Bright(x0, y0, x1, y1); }, 20s);
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay display_;
  velmora::test::XvfbDisplay host_display_;
  std::string session_id_;
};

TEST_F(OverlayIntegrationTest, BitrateFromTheMenuReachesTheHostAndTheAspectIsKept) {
  auto host = Start(false);
  auto viewer = Start(true);
  Connected();
  // What the host's desktop receives.
  velmora::test::XInputRecorder recorder(host_display_.display());
  ASSERT_TRUE(recorder.ok());
  const int menu_x = kMenuX, menu_y = kMenuY;
  const int button_x = kButtonX, button_y = kButtonY;

  // Floating button, then the "Video settings" tile; each step waits for
  // what it opens to show.
  ASSERT_TRUE(WaitBright(kWidth - 60, 10, kWidth - 10, 60)) << "no floating button";
  Click(button_x, button_y);
  ASSERT_TRUE(WaitBright(menu_x, menu_y, menu_x + kMenuWidth, menu_y + 64)) << "no menu";
  Click(menu_x + 8 + 50, menu_y + kMenuHeight - 8 - 50);
  // The popup's slider (3 to 48 Mbps) sits under its 21 dp heading, 240 dp
  // wide from the popup's left padding; a click at 90 % of it sets about 43.
  const int popup_width = 375, popup_height = 155;
  const int popup_x = (kWidth - popup_width) / 2, popup_y = (kHeight - popup_height) / 2;
  ASSERT_TRUE(WaitBright(popup_x, popup_y, popup_x + popup_width, popup_y + 36)) << "no popup";
  const int slider_x = popup_x + 10;
  const int slider_y = popup_y + 10 + 29 + 10;
  Click(slider_x + 240 * 9 / 10, slider_y);

  std::smatch match;
  std::string viewer_log;
  ASSERT_TRUE(WaitUntil([&] {
    viewer_log = ReadFile(ViewerLog());
    return std::regex_search(viewer_log, match,
                             std::regex(R"(Requested bitrate changed to (\d+) Mbps)"));
  }, 20s)) << Logs();
  const int mbps = std::stoi(match[1]);
  EXPECT_GE(mbps, 30);
  EXPECT_LE(mbps, 48);
  EXPECT_TRUE(WaitFor(HostLog(), "Bitrate request: " + std::to_string(mbps * 1000000) + " bps"))
      << Logs();
  // The cap is no stored setting.
  EXPECT_FALSE(std::filesystem::exists(Root() + "/client_settings.bin"));

  // A click on the picture beside the popup closes it and is the host's:
  // the one press the host gets, after those on the overlay's controls,
  // which it never got. It lands on the bottom left of the host's screen.
  Click(40, kHeight - 40);
  ASSERT_TRUE(WaitUntil([&] { return !Bright(popup_x, popup_y, popup_x + popup_width, popup_y + 36); },
                        20s));
  recorder.WaitFor([](const auto& in) {
    for (const auto& i : in) {
      if (i.kind == Input::kButtonRelease) return true;
    }
    return false;
  }, 15s);
  const auto presses = recorder.Of(Input::kButtonPress);
  ASSERT_EQ(presses.size(), 1u) << Logs();
  EXPECT_EQ(recorder.Of(Input::kButtonRelease).size(), 1u);
  EXPECT_LT(presses[0].x_root, 1920 / 4);  // the host's default 1920 x 1080 screen
  EXPECT_GT(presses[0].y_root, 1080 * 3 / 4);

  // Open the menu again and choose "Stretch video": written at once, kept
  // for the next session.
  Click(button_x, button_y);
  ASSERT_TRUE(WaitBright(menu_x, menu_y, menu_x + kMenuWidth, menu_y + 64)) << "no menu";
  Click(menu_x + 8 + 100 + 8 + 50, menu_y + kMenuHeight - 8 - 50);
  ASSERT_TRUE(WaitFor(ViewerLog(), "Saving client settings to: " + Root() + "/client_settings.bin"))
      << Logs();
  remoting_proto::StoredSettings stored;
  ASSERT_TRUE(stored.ParseFromString(ReadFile(Root() + "/client_settings.bin")));
  EXPECT_FALSE(stored.letter_box_enabled());
  EXPECT_TRUE(stored.mouse_mode_absolute());

  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), kWindow));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  host->Stop();

  // The next viewer starts with the stored choice.
  auto next = Start(true);
  EXPECT_TRUE(WaitFor(ViewerLog(), "Loaded client settings from: " + Root() +
                                       "/client_settings.bin"))
      << Logs();
  ASSERT_TRUE(WaitUntil([&] { return velmora::test::CloseXWindow(display_.display(), kWindow); }));
  EXPECT_TRUE(next->Wait(15s).has_value());
}

// Esc held until the menu opens: the host gets Esc down and Esc up, once
// each (nothing stays held there while the menu has the keyboard), and
// the next long Esc opens the menu again.
TEST_F(OverlayIntegrationTest, LongEscOpensTheMenuEachTimeAndTheHostSeesOneEscEach) {
  velmora::test::XKeyRepeatOff(display_.display());  // a held key is one press
  auto host = Start(false);
  auto viewer = Start(true);
  Connected();
  velmora::test::XInputRecorder recorder(host_display_.display());
  ASSERT_TRUE(recorder.ok());
  const std::string id = WindowId();
  ASSERT_FALSE(id.empty());
  auto escapes = [&](Input::Kind kind) {
    size_t n = 0;
    for (const auto& i : recorder.Of(kind)) n += i.keysym == 0xff1bu;  // Escape
    return n;
  };
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Xdotool({"windowfocus", "--sync", id, "keydown", "Escape"}), 0);
    ASSERT_TRUE(WaitUntil([&] { return MenuShown(); }, 20s)) << "no menu" << Logs();
    ASSERT_EQ(Xdotool({"keyup", "Escape"}), 0);
    recorder.WaitFor([&](const auto&) { return escapes(Input::kKeyRelease) >= round; }, 15s);
    EXPECT_EQ(escapes(Input::kKeyPress), round) << Logs();
    EXPECT_EQ(escapes(Input::kKeyRelease), round) << Logs();
    EXPECT_FALSE(velmora::test::XAnythingHeld(host_display_.display()));
    // A short Esc closes the menu and stays in the overlay. The overlay
    // library samples keys once a frame, so a press that follows the last
    // release within one frame is no new press to it: while the menu is up
    // every press is the overlay's, so press again until it closes.
    bool closed = false;
    for (int press = 0; press < 5 && !closed; ++press) {
      ASSERT_EQ(Xdotool({"keydown", "Escape"}), 0);
      closed = WaitUntil([&] { return !MenuShown(); }, 5s);
      ASSERT_EQ(Xdotool({"keyup", "Escape"}), 0);
    }
    ASSERT_TRUE(closed) << "menu still open" << Logs();
  }
  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), kWindow));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(15s), std::optional<int>(0)) << Logs();
  recorder.CollectFor(0ms);  // everything the host sent before it ended
  EXPECT_EQ(escapes(Input::kKeyPress), 2u) << "the short Escapes reached the host";
}

}  // namespace
