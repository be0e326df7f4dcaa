// Hosting GNOME on Wayland: the host velmora_session on GNOME's headless
// compositor (mutter --headless, PipeWire, on a private session bus), the
// viewer on Xvfb, signaling over a real TLS mosquitto on 127.0.0.1. A native
// Wayland client on the compositor draws numbered frames and reports the
// input and clipboard it receives.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen_capture/frame_code.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_gnome.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kChannelOpen[] = "Data channel state changed: open";
constexpr char kInputReady[] = "Viewer input ready";
constexpr char kViewerTitle[] = "Velmora Session";
constexpr int kWidth = 1280, kHeight = 720;

std::string Token(bool attended) {
  return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
         remoting::EncodeBase64Url(attended ? R"({"attended":true,"member_name":"Test Member"})"
                                            : R"({"attended":false,"member_name":"Test Member"})") +
         "." + remoting::EncodeBase64Url("sig");
}

// The test client on the compositor, and what it has reported so far.
class WaylandClient {
 public:
  WaylandClient(const velmora::test::SessionEnv& desktop, const std::vector<std::string>& args = {}) {
    Subprocess::Options options;
    options.argv = {velmora::test::ExecutableDir() + "/velmora_wayland_test_client"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = desktop;
    options.env["DISPLAY"] = std::nullopt;
    options.stdout_path = dir_.File("client.out");
    options.stderr_path = dir_.File("client.err");
    options.pipe_stdin = false;
    process_ = std::make_unique<Subprocess>(options);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.File("client.out")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = 20s) const {
    return WaitUntil([&] {
      const auto lines = Lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    }, timeout);
  }
  // What the keys it received typed.
  std::string Typed() const {
    std::string typed;
    for (const auto& line : Lines()) {
      if (line.rfind("text ", 0) == 0) typed += line.substr(5);
    }
    return typed;
  }
  // Its button lines ("button down 1 640 360"), from the `from`th line on.
  std::vector<std::string> Buttons(size_t from = 0) const {
    std::vector<std::string> buttons;
    const auto lines = Lines();
    for (size_t i = from; i < lines.size(); ++i) {
      if (lines[i].rfind("button ", 0) == 0) buttons.push_back(lines[i]);
    }
    return buttons;
  }
  uint32_t LastDrawn() const {
    uint32_t last = 0;
    for (const auto& line : Lines()) {
      if (line.rfind("drew ", 0) == 0) last = static_cast<uint32_t>(std::stoul(line.substr(5)));
    }
    return last;
  }
  std::string Output() const { return ReadFile(dir_.File("client.out")) + ReadFile(dir_.File("client.err")); }

 private:
  TempDir dir_{"velmora-wlc"};
  std::unique_ptr<Subprocess> process_;
};

std::optional<uint32_t> ShownNumber(const velmora::test::Screenshot& shot) {
  std::vector<uint8_t> luma(static_cast<size_t>(shot.width) * shot.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    const uint8_t* p = &shot.rgb[i * 3];
    luma[i] = static_cast<uint8_t>((54 * p[0] + 183 * p[1] + 19 * p[2]) >> 8);
  }
  return screen_capture::ReadFrameCode(luma.data(), static_cast<size_t>(shot.width),
                                       std::min(shot.width, kWidth), shot.height);
}

class WaylandHostIntegrationTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  WaylandHostIntegrationTest() : SessionLogs("velmora-wh-home") {}
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    ASSERT_TRUE(desktop_.ok()) << desktop_.error();
    if (!velmora::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool not installed";
    session_id_ = "wh-" + std::to_string(velmora::test::FreePort());
  }

  // The host runs in the desktop's session only: no X display at all.
  std::unique_ptr<Subprocess> StartHost(bool attended) {
    auto env = velmora::test::SessionEnvironment(broker_, home_.path(), std::nullopt);
    for (const auto& [name, value] : desktop_.Environment()) env[name] = value;
    return velmora::test::StartSessionProgram(false, std::move(env), home_, session_id_, Token(attended));
  }
  std::unique_ptr<Subprocess> StartViewer(bool attended) {
    return velmora::test::StartSessionProgram(
        true, velmora::test::SessionEnvironment(broker_, home_.path(), viewer_display_.display()), home_,
        session_id_, Token(attended));
  }
  bool Xdotool(const std::vector<std::string>& args) {
    return velmora::test::RunCommand([&] {
             std::vector<std::string> argv = {"xdotool"};
             argv.insert(argv.end(), args.begin(), args.end());
             return argv;
           }(),
           {"DISPLAY=" + viewer_display_.display()}) == 0;
  }
  // The screen-cast and remote-desktop sessions the compositor has now.
  int CompositorSessions() { return desktop_.RemoteDesktopSessionCount(); }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay viewer_display_;
  velmora::test::HeadlessGnome desktop_{kWidth, kHeight};
  std::string session_id_;
};

TEST_F(WaylandHostIntegrationTest, PictureInputAndClipboardOfANativeClientAndACleanEnd) {
  WaylandClient client(desktop_.Environment(), {"--copy", "copied on wayland"});
  ASSERT_TRUE(client.WaitForLine("ready 1280 720")) << client.Output();
  auto host = StartHost(false);
  auto viewer = StartViewer(false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Desktop session: Wayland, hosted through GNOME's remote-desktop session"))
      << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  EXPECT_EQ(CompositorSessions(), 1);

  // The client's frames, whole and in order, in the viewer's window.
  std::vector<uint32_t> shown;
  std::optional<velmora::test::Screenshot> last_shot;
  WaitUntil([&] {
    auto shot = velmora::test::CaptureXWindow(viewer_display_.display(), kViewerTitle);
    if (!shot) return false;
    auto number = ShownNumber(*shot);
    last_shot = std::move(shot);
    if (number && (shown.empty() || *number != shown.back())) shown.push_back(*number);
    return shown.size() >= 5;
  }, 60s);
  ASSERT_GE(shown.size(), 5u) << ::testing::PrintToString(shown) << "\n" << Logs();
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;
  EXPECT_LE(shown.back(), client.LastDrawn());
  const auto background = last_shot->At(kWidth - 10, kHeight - 10);
  EXPECT_NEAR(background[0], 0x20, 24);
  EXPECT_NEAR(background[1], 0x40, 24);
  EXPECT_NEAR(background[2], 0x60, 24);
  if (HasFailure()) velmora::test::WritePpm(*last_shot, "wayland_host_integration.ppm");

  // Keys typed on the viewer reach the client.
  ASSERT_TRUE(WaitFor(ViewerLog(), kInputReady)) << Logs();
  auto window = velmora::test::FindXWindow(viewer_display_.display(), kViewerTitle);
  ASSERT_TRUE(window.has_value());
  const std::string id = std::to_string(window->id);
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", id, "type", "--delay", "30", "Hello, World 42"}));
  WaitUntil([&] { return client.Typed() == "Hello, World 42"; }, 15s);
  EXPECT_EQ(client.Typed(), "Hello, World 42") << client.Output() << Logs();

  // A click where the viewer's pointer is: the picture fills the window one
  // to one, so the client hears it at the same point. A move the viewer
  // made before its picture was laid out is lost: moved again until the
  // click lands.
  const size_t before = client.Lines().size();
  ASSERT_TRUE(WaitUntil([&] {
    if (!Xdotool({"mousemove", "--window", id, "321", "201"}) ||
        !Xdotool({"mousemove", "--window", id, "320", "200", "click", "1"})) {
      return false;
    }
    return WaitUntil([&] { return client.Buttons(before).size() >= 2; }, 3s);
  }, 30s)) << client.Output() << Logs();
  const auto buttons = client.Buttons(before);
  EXPECT_EQ(buttons[0], "button down 1 320 200") << client.Output();
  EXPECT_EQ(buttons[1], "button up 1 320 200") << client.Output();

  // The clipboard, both ways: what the client copied is on the viewer's,
  // and what is copied on the viewer reaches the client.
  EXPECT_TRUE(velmora::test::WaitForPaste(viewer_display_.display(), "copied on wayland")) << Logs();
  {
    velmora::test::XclipCopy copy(viewer_display_.display(), "copied on the viewer \xE2\x9C\x93");
    EXPECT_TRUE(client.WaitForLine("clipboard copied on the viewer \xE2\x9C\x93")) << client.Output()
                                                                                   << Logs();
  }

  // Closing the viewer ends the host, and the compositor's session with it.
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return CompositorSessions() == 0; }, 10s)) << CompositorSessions();
}

// The compositor ending the session (its sharing stopped, or the
// compositor gone) ends ours with a line saying so, and the viewer is told.
TEST_F(WaylandHostIntegrationTest, TheCompositorEndingItsSessionEndsTheSession) {
  auto host = StartHost(false);
  auto viewer = StartViewer(false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  desktop_.StopCompositor();
  EXPECT_EQ(host->Wait(30s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "The desktop ended its remote-desktop session")) << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen: Disconnected by host")) << Logs();
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
}

// A host killed outright leaves no compositor session behind: the
// compositor drops the sessions of a connection that went away.
TEST_F(WaylandHostIntegrationTest, AKilledHostLeavesNoCompositorSession) {
  auto host = StartHost(false);
  ASSERT_TRUE(WaitFor(HostLog(), "Desktop session: Wayland")) << Logs();
  ASSERT_TRUE(WaitUntil([&] { return CompositorSessions() == 1; }, 10s)) << Logs();
  host->Signal(SIGKILL);
  host->Wait(10s);
  EXPECT_TRUE(WaitUntil([&] { return CompositorSessions() == 0; }, 10s)) << CompositorSessions();
}

}  // namespace
