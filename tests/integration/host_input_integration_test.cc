// The host obeying the viewer, with two real velmora_session processes: the
// viewer's window on one Xvfb display, the host's desktop on another, where
// the approval dialog appears and a recording client receives the input.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/window_x11/alert_layout.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/x_input_recorder.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;
using Input = velmora::test::XInputRecorder::Input;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kChannelOpen[] = "Data channel state changed: open";
// The viewer's input handler is made on its main thread after the channel
// arrives; keys typed before then have nowhere to go.
constexpr char kInputReady[] = "Viewer input ready";
constexpr char kDialogTitle[] = "Incoming remote connection";
constexpr char kViewerTitle[] = "Velmora Session";

std::string Token(bool attended) {
  return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
         remoting::EncodeBase64Url(attended ? R"({"attended":true,"member_name":"Test Member"})"
                                            : R"({"attended":false,"member_name":"Test Member"})") +
         "." + remoting::EncodeBase64Url("sig");
}

class HostInputIntegrationTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  HostInputIntegrationTest() : SessionLogs("velmora-hi-home") {}
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    ASSERT_TRUE(host_display_.ok()) << host_display_.error();
    if (!velmora::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool not installed";
    session_id_ = "hi-" + std::to_string(velmora::test::FreePort());
    // The host's opener: records its arguments.
    std::filesystem::create_directories(bin_.path());
    const std::string opener = bin_.File("xdg-open");
    velmora::test::WriteFile(opener,
                             "#!/bin/sh\nprintf '%s\\0' \"${0##*/}\" \"$@\" > \"$RECORD_DIR/run\"\n"
                             ": > \"$RECORD_DIR/done\"\n");
    chmod(opener.c_str(), 0755);
  }


  std::unique_ptr<Subprocess> Start(bool viewer, const std::string& launch_target,
                                    bool attended = true) {
    const char* path = std::getenv("PATH");
    auto env = velmora::test::SessionEnvironment(
        broker_, home_.path(), viewer ? viewer_display_.display() : host_display_.display());
    env["PATH"] = bin_.path() + ":" + (path ? path : "/usr/bin:/bin");
    env["RECORD_DIR"] = records_.path();
    return velmora::test::StartSessionProgram(viewer, std::move(env), home_, session_id_,
                                              Token(attended), "app", launch_target);
  }

  bool Xdotool(const std::string& display, const std::vector<std::string>& args) {
    return Run(display, "xdotool", args);
  }
  bool Run(const std::string& display, const std::string& program,
           const std::vector<std::string>& args) {
    Subprocess::Options options;
    options.argv = {program};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"DISPLAY", display}};
    options.pipe_stdin = false;
    Subprocess p(options);
    return p.Wait(20s) == std::optional<int>(0);
  }

  // An unattended session up to the point where the viewer's input reaches
  // the host; the viewer's window id.
  std::string Connect(std::unique_ptr<Subprocess>* viewer, std::unique_ptr<Subprocess>* host) {
    *viewer = Start(true, "", false);
    *host = Start(false, "", false);
    EXPECT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
    EXPECT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
    EXPECT_TRUE(WaitFor(HostLog(), kChannelOpen)) << Logs();
    EXPECT_TRUE(WaitFor(ViewerLog(), kInputReady)) << Logs();
    auto window = velmora::test::FindXWindow(viewer_display_.display(), kViewerTitle);
    return window ? std::to_string(window->id) : std::string();
  }

  // Clicks button `index` of the approval dialog on the host's display.
  bool AnswerDialog(int index) {
    std::optional<velmora::test::XWindowInfo> dialog;
    if (!WaitUntil([&] {
          dialog = velmora::test::FindXWindow(host_display_.display(), kDialogTitle);
          return dialog && dialog->mapped;
        }, 30s)) {
      return false;
    }
    std::this_thread::sleep_for(300ms);  // drawn at least once
    const auto button = window_x11::AlertButton(index);
    return Xdotool(host_display_.display(),
                   {"mousemove", std::to_string(dialog->x + button.x + button.width / 2),
                    std::to_string(dialog->y + button.y + button.height / 2), "click", "1"});
  }

  // The opener's recorded arguments, once it ran.
  std::optional<std::vector<std::string>> Launched(std::chrono::milliseconds timeout) {
    if (!WaitUntil([&] { return std::filesystem::exists(records_.File("done")); }, timeout)) {
      return std::nullopt;
    }
    const std::string text = ReadFile(records_.File("run"));
    std::vector<std::string> argv;
    size_t start = 0;
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', start)) {
      argv.push_back(text.substr(start, at - start));
      start = at + 1;
    }
    return argv;
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay viewer_display_;
  velmora::test::XvfbDisplay host_display_{1440, 900};
  TempDir bin_{"velmora-hi-bin"};
  TempDir records_{"velmora-hi-rec"};
  std::string session_id_;
};

TEST_F(HostInputIntegrationTest, AllowedSessionLaunchesTheTargetAndObeysTheViewer) {
  const std::string target = "steam://rungameid/42 ; touch $HOME/pwned `id` | &";
  auto viewer = Start(true, "");
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sending handshake")) << Logs();
  auto host = Start(false, target);
  ASSERT_TRUE(WaitFor(HostLog(), "Waiting for attended approval")) << Logs();

  // Nothing starts before the local user allows.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(Launched(0ms).has_value());
  EXPECT_FALSE(Has(HostLog(), "Creating offer"));
  ASSERT_TRUE(AnswerDialog(0)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), "Attended approval accepted")) << Logs();
  auto launched = Launched(10s);
  ASSERT_TRUE(launched.has_value()) << Logs();
  EXPECT_EQ(*launched, (std::vector<std::string>{"xdg-open", target}));
  EXPECT_FALSE(std::filesystem::exists(home_.File("pwned")));
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  // The viewer sends input once its end of the data channel is open.
  ASSERT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), kChannelOpen)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kInputReady)) << Logs();

  // The host's desktop: a client that records what it receives.
  velmora::test::XInputRecorder recorder(host_display_.display());
  ASSERT_TRUE(recorder.ok());
  auto window = velmora::test::FindXWindow(viewer_display_.display(), kViewerTitle);
  ASSERT_TRUE(window.has_value());
  const std::string id = std::to_string(window->id);
  ASSERT_TRUE(Xdotool(viewer_display_.display(),
                      {"windowfocus", "--sync", id, "type", "--delay", "20", "Hello, World 42"}));
  recorder.WaitFor([&](const auto&) { return recorder.Typed() == "Hello, World 42"; }, 15s);
  EXPECT_EQ(recorder.Typed(), "Hello, World 42") << Logs();
  recorder.Take();

  // Clicks: the host's 1440x900 picture is letter-boxed in the viewer's
  // 1280x720 window at (64, 0, 1152, 720). A button carries no position;
  // the host clicks where the viewer's last move put its pointer. The
  // off-centre point comes first: the viewer's window is centred on its
  // screen, where the pointer starts, so a move to the centre first would
  // be no move at all.
  ASSERT_EQ(window->width, 1280);
  ASSERT_EQ(window->height, 720);
  struct Click {
    int window_x, window_y;  // in the viewer's window
    int host_x, host_y;      // where the letter-box mapping puts it
  };
  const Click clicks[] = {
      {64 + 1152 / 4, 540, 360, 675},  // (0.25, 0.75) of the picture
      {640, 360, 720, 450},            // the picture's centre
      {20, 180, 0, 225},               // on the left bar: the picture's edge
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(std::to_string(c.window_x) + "," + std::to_string(c.window_y));
    // The move has reached the host once its pointer is there. The viewer
    // maps a move only once its picture is laid out, so one made before is
    // lost: a move that has not arrived is made again, from a pixel aside.
    auto at_target = [&] {
      auto [x, y] = recorder.Pointer();
      return std::abs(x - c.host_x) <= 2 && std::abs(y - c.host_y) <= 2;
    };
    bool first = true;
    ASSERT_TRUE(WaitUntil([&] {
      std::vector<std::string> moves;
      if (!first) {
        moves = {"mousemove", "--window", id, std::to_string(c.window_x + 1),
                 std::to_string(c.window_y)};
      }
      first = false;
      for (const std::string& arg : {std::string("mousemove"), std::string("--window"), id,
                                     std::to_string(c.window_x), std::to_string(c.window_y)}) {
        moves.push_back(arg);
      }
      if (!Xdotool(viewer_display_.display(), moves)) return false;
      return WaitUntil(at_target, 2s);
    }, 20s)) << "host pointer at " << recorder.Pointer().first << "," << recorder.Pointer().second
             << "\n" << Logs();
    recorder.Take();
    ASSERT_TRUE(Xdotool(viewer_display_.display(), {"click", "1"}));
    recorder.WaitFor([](const auto& in) {
      for (const auto& i : in) {
        if (i.kind == Input::kButtonRelease) return true;
      }
      return false;
    }, 10s);
    auto presses = recorder.Of(Input::kButtonPress);
    ASSERT_EQ(presses.size(), 1u) << Logs();
    EXPECT_EQ(presses[0].button, 1u);
    EXPECT_NEAR(presses[0].x_root, c.host_x, 2);
    EXPECT_NEAR(presses[0].y_root, c.host_y, 2);
    EXPECT_EQ(recorder.Of(Input::kButtonRelease).size(), 1u);
    recorder.Take();
  }

  // The viewer's close button while a key is held: the host hears of it
  // and ends at once (not after WebRTC gives up), releasing the key.
  ASSERT_TRUE(Xdotool(viewer_display_.display(), {"windowfocus", "--sync", id, "keydown", "a"}));
  recorder.WaitFor([](const auto& in) { return !in.empty(); }, 10s);
  ASSERT_EQ(recorder.Of(Input::kKeyPress).size(), 1u) << Logs();
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(host->Wait(2s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Disconnect requested")) << Logs();
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  recorder.WaitFor([](const auto& in) {
    for (const auto& i : in) {
      if (i.kind == Input::kKeyRelease) return true;
    }
    return false;
  }, 10s);
  auto releases = recorder.Of(Input::kKeyRelease);
  ASSERT_EQ(releases.size(), 1u) << Logs();
  EXPECT_EQ(releases[0].keysym, 0x61u);  // a
  EXPECT_FALSE(velmora::test::XAnythingHeld(host_display_.display()));
}

// A viewer that dies while it holds a key and a button (no goodbye, no
// release) leaves neither held on the host once the connection is seen
// gone: X would repeat the key until its release.
TEST_F(HostInputIntegrationTest, ViewerKilledWhileHoldingLeavesNothingHeld) {
  velmora::test::XKeyRepeatOff(viewer_display_.display());
  std::unique_ptr<Subprocess> viewer, host;
  const std::string id = Connect(&viewer, &host);
  ASSERT_FALSE(id.empty()) << Logs();
  velmora::test::XInputRecorder recorder(host_display_.display());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(Xdotool(viewer_display_.display(),
                      {"mousemove", "--window", id, "640", "360", "windowfocus", "--sync", id,
                       "keydown", "a", "mousedown", "1"}));
  ASSERT_TRUE(WaitUntil([&] {
    recorder.WaitFor([](const auto& in) { return !in.empty(); }, 100ms);
    return !recorder.Of(Input::kKeyPress).empty() && !recorder.Of(Input::kButtonPress).empty();
  }, 15s)) << Logs();
  ASSERT_TRUE(velmora::test::XAnythingHeld(host_display_.display()));

  ASSERT_TRUE(viewer->Signal(SIGKILL));
  viewer->Wait(10s);
  ASSERT_TRUE(WaitFor(HostLog(), "Connection state changed: disconnected", 60s)) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return !velmora::test::XAnythingHeld(host_display_.display()); }, 1s)) << Logs();
  host->Stop();
}

// On a host with a German layout, the key between left Shift and Z types
// "<", as it does on the viewer's keyboard.
TEST_F(HostInputIntegrationTest, IsoKeyTypesLessOnAGermanHost) {
  if (!velmora::test::HaveProgram("setxkbmap")) GTEST_SKIP() << "setxkbmap not installed";
  ASSERT_TRUE(Run(host_display_.display(), "setxkbmap", {"-layout", "de"}));
  // The viewer's layout only decides which key xdotool presses for "<".
  ASSERT_TRUE(Run(viewer_display_.display(), "setxkbmap", {"-layout", "de"}));
  std::unique_ptr<Subprocess> viewer, host;
  const std::string id = Connect(&viewer, &host);
  ASSERT_FALSE(id.empty()) << Logs();
  velmora::test::XInputRecorder recorder(host_display_.display());
  ASSERT_TRUE(recorder.ok());
  ASSERT_TRUE(Xdotool(viewer_display_.display(), {"windowfocus", "--sync", id, "key", "less"}));
  recorder.WaitFor([&](const auto&) { return recorder.Typed() == "<"; }, 15s);
  EXPECT_EQ(recorder.Typed(), "<") << Logs();
  EXPECT_FALSE(Has(HostLog(), "Unsupported input key")) << Logs();
  viewer->Stop();
  host->Stop();
}

// The session's app cannot be opened (the desktop's opener finds no handler
// for "foo:"): the host's display, which the viewer sees, says so with the
// opener's reason, and the session goes on.
TEST_F(HostInputIntegrationTest, AnAppThatCannotOpenIsShownOnTheHostsDisplay) {
  const std::string opener = bin_.File("xdg-open");
  velmora::test::WriteFile(opener, "#!/bin/sh\nexit 4\n");
  chmod(opener.c_str(), 0755);
  auto viewer = Start(true, "", false);
  auto host = Start(false, "foo://bar", false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  EXPECT_TRUE(WaitFor(HostLog(), "xdg-open could not open \"foo://bar\" (exit status 4)")) << Logs();
  std::optional<velmora::test::XWindowInfo> notice;
  EXPECT_TRUE(WaitUntil([&] {
    notice = velmora::test::FindXWindow(host_display_.display(),
                                        "The app of this session could not be started");
    return notice && notice->mapped;
  }, 30s)) << "no notice on the host's display\n" << Logs();
  EXPECT_FALSE(Has(ViewerLog(), "Connection state changed: closed")) << Logs();
  viewer->Stop();
  host->Stop();
}

TEST_F(HostInputIntegrationTest, DeniedSessionIsRefusedAndLaunchesNothing) {
  auto viewer = Start(true, "");
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sending handshake")) << Logs();
  auto host = Start(false, "steam://rungameid/42");
  ASSERT_TRUE(AnswerDialog(1)) << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connection refused: Attended approval rejected")) << Logs();
  EXPECT_EQ(host->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_FALSE(Has(HostLog(), "Creating offer"));
  EXPECT_FALSE(Launched(0ms).has_value());
  viewer->Stop();
}

}  // namespace
