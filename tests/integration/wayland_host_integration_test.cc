// Hosting GNOME on Wayland: the host velmora_session on GNOME's headless
// compositor (mutter --headless with PipeWire on a private session bus, no
// X server at all), the viewer on Xvfb, signaling over a real TLS mosquitto
// on 127.0.0.1. Native Wayland clients on the compositor draw numbered
// frames, log the input they receive, and hold the clipboard.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/wayland/remote_desktop_session.h"
#include "platform/window_x11/alert_layout.h"
#include "tests/support/broker/launch_token.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/wayland/wayland_clients.h"
#include "tests/support/xvfb/frame_number.h"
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
constexpr char kHostedByGnome[] = "Desktop session: Wayland, hosted through GNOME's remote-desktop session";
// The compositor's monitor: the viewer's window shows it one to one.
constexpr int kWidth = 1280, kHeight = 720;

// The approval dialog's buttons in a picture of the compositor's screen
// (RGB, the dialog alone on the desktop): the alert draws them as blue
// boxes of a known size, "Allow" the rightmost. Their centres, left to right.
std::vector<std::pair<int, int>> DialogButtons(const std::string& rgb, int width, int height) {
  auto blue = [&](int x, int y) {
    const auto* p = reinterpret_cast<const uint8_t*>(rgb.data()) + (static_cast<size_t>(y) * width + x) * 3;
    return p[2] > 100 && p[2] > p[0] + 50 && p[1] > p[0] + 20;
  };
  std::vector<std::pair<int, int>> centres;
  std::vector<bool> seen(static_cast<size_t>(width) * height, false);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      if (seen[static_cast<size_t>(y) * width + x] || !blue(x, y)) continue;
      // The box's extent from its top-left pixel, then marked seen.
      int right = x, bottom = y;
      while (right + 1 < width && blue(right + 1, y)) ++right;
      while (bottom + 1 < height && blue(x, bottom + 1)) ++bottom;
      for (int yy = y; yy <= bottom; ++yy) {
        for (int xx = x; xx <= right; ++xx) seen[static_cast<size_t>(yy) * width + xx] = true;
      }
      const int w = right - x + 1, h = bottom - y + 1;
      if (std::abs(w - window_x11::kAlertButtonWidth) <= 4 &&
          std::abs(h - window_x11::kAlertButtonHeight) <= 4) {
        centres.emplace_back(x + w / 2, y + h / 2);
      }
    }
  }
  std::sort(centres.begin(), centres.end());
  return centres;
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

  // The host runs in the desktop's session only.
  std::unique_ptr<Subprocess> StartHost(bool attended) {
    auto env = velmora::test::SessionEnvironment(broker_, home_.path(), std::nullopt);
    for (const auto& [name, value] : desktop_.Env()) env[name] = value;
    return velmora::test::StartSessionProgram(false, std::move(env), home_, session_id_, velmora::test::TestMemberToken(attended));
  }
  std::unique_ptr<Subprocess> StartViewer(bool attended) {
    return velmora::test::StartSessionProgram(
        true, velmora::test::SessionEnvironment(broker_, home_.path(), viewer_display_.display()), home_,
        session_id_, velmora::test::TestMemberToken(attended));
  }
  bool Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return velmora::test::RunCommand(args, {"DISPLAY=" + viewer_display_.display()}) == 0;
  }
  // The compositor's remote-desktop sessions now (-1: it cannot be asked).
  int CompositorSessions() const {
    auto sessions = desktop_.RemoteDesktopSessions();
    return sessions ? static_cast<int>(sessions->size()) : -1;
  }
  std::string Logs() const {
    return SessionLogs::Logs() + "--- compositor\n" + desktop_.LogText();
  }
  // Reads the client's frames in the viewer's window until `count` numbers,
  // each newer than the one before, were shown; the last screenshot.
  std::optional<velmora::test::Screenshot> ReadFrames(size_t count, std::vector<uint32_t>* shown) {
    std::optional<velmora::test::Screenshot> last_shot;
    WaitUntil([&] {
      auto shot = velmora::test::CaptureXWindow(viewer_display_.display(), kViewerTitle);
      if (!shot) return false;
      auto number = velmora::test::ShownFrameNumber(*shot, kWidth);
      last_shot = std::move(shot);
      if (number && (shown->empty() || *number != shown->back())) shown->push_back(*number);
      return shown->size() >= count;
    }, 60s);
    return last_shot;
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay viewer_display_;
  velmora::test::HeadlessCompositor desktop_;
  std::string session_id_;
};

TEST_F(WaylandHostIntegrationTest, PictureInputAndClipboardOfNativeClientsAndACleanEnd) {
  auto frames = std::make_unique<velmora::test::WaylandNumberedFrames>(desktop_);
  ASSERT_TRUE(frames->WaitReady("ready 1280 720\n")) << frames->Output();
  auto host = StartHost(false);
  auto viewer = StartViewer(false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  EXPECT_TRUE(Has(HostLog(), kHostedByGnome)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  EXPECT_EQ(CompositorSessions(), 1);

  // The client's frames, whole and in order, filling the viewer's window.
  std::vector<uint32_t> shown;
  auto last_shot = ReadFrames(5, &shown);
  ASSERT_GE(shown.size(), 5u) << ::testing::PrintToString(shown) << "\n" << Logs();
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;
  EXPECT_LE(shown.back(), frames->LastDrawn());
  ASSERT_EQ(last_shot->width, kWidth);
  const auto background = last_shot->At(kWidth - 10, kHeight - 10);
  EXPECT_NEAR(background[0], 0x20, 24);
  EXPECT_NEAR(background[1], 0x40, 24);
  EXPECT_NEAR(background[2], 0x60, 24);
  if (HasFailure()) velmora::test::WritePpm(*last_shot, "wayland_host_integration.ppm");
  frames.reset();

  // Keys typed on the viewer reach a native client, as evdev key codes.
  velmora::test::WaylandInputLog input(desktop_);
  ASSERT_TRUE(input.ok()) << input.error();
  ASSERT_TRUE(WaitFor(ViewerLog(), kInputReady)) << Logs();
  auto window = velmora::test::FindXWindow(viewer_display_.display(), kViewerTitle);
  ASSERT_TRUE(window.has_value());
  const std::string id = std::to_string(window->id);
  ASSERT_TRUE(Xdotool({"windowfocus", "--sync", id, "type", "--delay", "30", "hello 42"}));
  const std::vector<uint32_t> typed = {KEY_H, KEY_E, KEY_L, KEY_L, KEY_O, KEY_SPACE, KEY_4, KEY_2};
  auto presses = [&] {
    std::vector<uint32_t> keys;
    for (const auto& key : input.Keys()) {
      if (key.pressed) keys.push_back(key.keycode);
    }
    return keys;
  };
  input.WaitFor([&](const auto&) { return presses().size() >= typed.size(); }, 15s);
  EXPECT_EQ(presses(), typed) << input.Text() << Logs();
  EXPECT_EQ(input.Keys().size(), 2 * typed.size()) << "every key released: " << input.Text();

  // A click where the viewer's pointer is: the picture fills the window one
  // to one, so the client hears it at the same point. A move the viewer
  // made before its picture was laid out is lost: moved again until the
  // pointer is there.
  ASSERT_TRUE(WaitUntil([&] {
    if (!Xdotool({"mousemove", "--window", id, "321", "201"}) ||
        !Xdotool({"mousemove", "--window", id, "320", "200"})) {
      return false;
    }
    return input.WaitFor([](const auto& log) {
      auto at = log.LastMotion();
      return at && std::abs(at->first - 320) <= 1 && std::abs(at->second - 200) <= 1;
    }, 3s);
  }, 30s)) << input.Text() << Logs();
  ASSERT_TRUE(Xdotool({"click", "1"}));
  input.WaitFor([](const auto& log) { return log.Buttons().size() >= 2; }, 10s);
  const auto buttons = input.Buttons();
  ASSERT_EQ(buttons.size(), 2u) << input.Text();
  EXPECT_EQ(buttons[0].button, static_cast<uint32_t>(BTN_LEFT));
  EXPECT_TRUE(buttons[0].pressed);
  EXPECT_FALSE(buttons[1].pressed);

  // The clipboard, both ways. wl-copy stays the owner meanwhile: when an
  // owner goes away, GNOME's clipboard manager takes its selection over with
  // the same text, which the host then sends again.
  {
    auto copy = velmora::test::WaylandCopy(desktop_, "copied on wayland", "text/plain;charset=utf-8");
    EXPECT_TRUE(velmora::test::WaitForPaste(viewer_display_.display(), "copied on wayland")) << Logs();
    velmora::test::XclipCopy back(viewer_display_.display(), "copied on the viewer \xE2\x9C\x93");
    EXPECT_TRUE(WaitUntil([&] {
      return velmora::test::WaylandPaste(desktop_, "text/plain;charset=utf-8") ==
             std::optional<std::string>("copied on the viewer \xE2\x9C\x93");
    }, 20s)) << Logs();
  }

  // Closing the viewer ends the host, and the compositor's session with it.
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return CompositorSessions() == 0; }, 10s)) << CompositorSessions();
}

// An attended session: the approval dialog shows on the compositor, and
// "Allow" clicked there (through a remote-desktop session of the test's own,
// standing in for the local user's pointer) starts the stream.
TEST_F(WaylandHostIntegrationTest, TheApprovalDialogShowsOnTheDesktopAndAllowStartsTheStream) {
  if (!velmora::test::HaveProgram("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 not installed";
  auto viewer = StartViewer(true);
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sending handshake")) << Logs();
  auto host = StartHost(true);
  ASSERT_TRUE(WaitFor(HostLog(), "Waiting for attended approval")) << Logs();
  EXPECT_FALSE(Has(HostLog(), "No display to ask the local user")) << Logs();

  velmora::test::SavedEnvironment saved({"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                                         "PIPEWIRE_RUNTIME_DIR", "XDG_SESSION_TYPE", "DISPLAY",
                                         "PIPEWIRE_REMOTE"});
  desktop_.UseInThisProcess();
  std::string error;
  auto local = wayland::CreateGnomeSession(wayland::SessionOptions{.cursor_as_metadata = false}, &error);
  ASSERT_TRUE(local) << error;
  const TempDir shots("velmora-wh-shot");
  std::vector<std::pair<int, int>> buttons;
  const std::string file = shots.File("screen.rgb");
  int pictures = 0;
  ASSERT_TRUE(WaitUntil([&] {
    // One picture of the screen, through PipeWire's own GStreamer source.
    std::filesystem::remove(file);
    if (velmora::test::RunCommand({"gst-launch-1.0", "-q", "pipewiresrc",
                                   "path=" + std::to_string(local->stream().node_id), "num-buffers=1", "!",
                                   "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink",
                                   "location=" + file}) != 0) {
      return false;
    }
    const std::string rgb = ReadFile(file);
    if (rgb.size() != static_cast<size_t>(kWidth) * kHeight * 3) return false;
    ++pictures;
    buttons = DialogButtons(rgb, kWidth, kHeight);
    return buttons.size() == 2;
  }, 90s)) << "buttons found: " << buttons.size() << " in " << pictures << " pictures\n" << Logs();
  // Nothing streams before the answer.
  EXPECT_FALSE(Has(HostLog(), "Creating offer")) << Logs();
  const auto [x, y] = buttons.back();  // "Allow"
  local->NotifyPointerMotionAbsolute(x, y);
  std::this_thread::sleep_for(200ms);
  local->NotifyPointerButton(BTN_LEFT, true);
  local->NotifyPointerButton(BTN_LEFT, false);
  ASSERT_TRUE(WaitFor(HostLog(), "Attended approval accepted")) << Logs();
  local->Stop();

  // The stream starts: a client's frames in the viewer's window.
  velmora::test::WaylandNumberedFrames frames(desktop_);
  ASSERT_TRUE(frames.WaitReady("ready 1280 720\n")) << frames.Output();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  std::vector<uint32_t> shown;
  ReadFrames(2, &shown);
  EXPECT_GE(shown.size(), 2u) << Logs();
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
}

// The compositor ending its session (the desktop session ended, or the user
// stopped the sharing) ends ours with a line saying so, and the viewer is
// told; a host killed outright leaves no compositor session behind.
TEST_F(WaylandHostIntegrationTest, TheCompositorsEndEndsTheSessionAndAKilledHostLeavesNothing) {
  auto host = StartHost(false);
  ASSERT_TRUE(WaitFor(HostLog(), kHostedByGnome)) << Logs();
  ASSERT_TRUE(WaitUntil([&] { return CompositorSessions() == 1; }, 10s)) << Logs();
  host->Signal(SIGKILL);
  host->Wait(10s);
  EXPECT_TRUE(WaitUntil([&] { return CompositorSessions() == 0; }, 10s)) << CompositorSessions();

  std::filesystem::remove(HostLog());
  host = StartHost(false);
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

}  // namespace
