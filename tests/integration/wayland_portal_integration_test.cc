// Hosting a Wayland desktop through the desktop portal: the host
// velmora_session on a desktop whose session bus has the real
// xdg-desktop-portal (with the tests' own backend standing in for the
// desktop's, over GNOME's headless compositor) and none of GNOME's services;
// the viewer on Xvfb, signaling over a real TLS mosquitto on 127.0.0.1. The
// desktop's consent is answered by the test.
#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/broker/launch_token.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/portal/portal_fixture.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/wayland/wayland_clients.h"
#include "tests/support/xvfb/frame_number.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::PortalFixture;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kFailed[] = "Connection state changed: failed";
constexpr char kViewerTitle[] = "Velmora Session";
constexpr char kHostedByPortal[] =
    "Desktop session: Wayland, hosted through the desktop portal's remote desktop";
constexpr int kWidth = 1280;

// The members are built in declaration order: portal_ takes compositor_, so it must stay below it
// and is destroyed before it. The home folder sits in the SessionLogs base, so it exists before
// all of them and outlives them.
class WaylandPortalIntegrationTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  WaylandPortalIntegrationTest() : SessionLogs("velmora-wp-home") {}
  // A failed ASSERT returns from SetUp, and GoogleTest then does not run the test body. A broker,
  // display, compositor or portal that did not come up is a failure; only a missing xdotool skips.
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    ASSERT_TRUE(compositor_.ok()) << compositor_.error();
    ASSERT_TRUE(portal_.ok()) << portal_.error();
    if (!velmora::test::HaveProgram("xdotool")) GTEST_SKIP() << "xdotool not installed";
    session_id_ = "wp-" + std::to_string(velmora::test::FreePort());
  }
  std::unique_ptr<Subprocess> StartHost() {
    auto env = velmora::test::SessionEnvironment(broker_, home_.path(), std::nullopt);
    // Assignment, not insert: where the portal's environment names a variable that is already set,
    // the portal's value must win.
    for (const auto& [name, value] : portal_.Env()) env[name] = value;
    return velmora::test::StartSessionProgram(false, std::move(env), home_, session_id_,
                                              velmora::test::TestMemberToken(false));
  }
  std::unique_ptr<Subprocess> StartViewer() {
    return velmora::test::StartSessionProgram(
        true, velmora::test::SessionEnvironment(broker_, home_.path(), viewer_display_.display()),
        home_, session_id_, velmora::test::TestMemberToken(false));
  }
  // -1 stands for a compositor that gave no answer, so a failed query cannot pass for the zero
  // sessions the tests expect at the end.
  int CompositorSessions() const {
    auto sessions = compositor_.RemoteDesktopSessions();
    return sessions ? static_cast<int>(sessions->size()) : -1;
  }
  // Hides the base class's Logs() to add the portal's log; the qualified call is what keeps it
  // from calling itself.
  std::string Logs() const {
    return SessionLogs::Logs() + "--- portal\n" + portal_.LogText();
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay viewer_display_;
  velmora::test::HeadlessCompositor compositor_;
  PortalFixture portal_{compositor_};
  std::string session_id_;
};

TEST_F(WaylandPortalIntegrationTest, TheDesktopAllowsAndTheViewerGetsItsPicture) {
  // The desktop's dialog stays up until the test answers it.
  ASSERT_TRUE(portal_.SetConsent(PortalFixture::Consent::kHold));
  velmora::test::WaylandNumberedFrames frames(compositor_);
  ASSERT_TRUE(frames.WaitReady()) << frames.Output();
  auto host = StartHost();
  auto viewer = StartViewer();
  ASSERT_TRUE(WaitFor(HostLog(), kHostedByPortal)) << Logs();
  // Unattended: the host says why it waits for the desktop, waits, and goes
  // on once the desktop's user allowed it.
  ASSERT_TRUE(portal_.WaitForHeld(1, 30s)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "for the desktop to start the session: its portal may ask the local "
                             "user"))
      << Logs();
  // Absence cannot be waited for, so the host gets two seconds in which a connection made without
  // consent would show up in its log.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(Has(HostLog(), kConnected)) << Logs();
  EXPECT_FALSE(Has(HostLog(), "Creating offer")) << Logs();
  ASSERT_TRUE(portal_.Answer(PortalFixture::Consent::kGrant));
  ASSERT_TRUE(WaitFor(HostLog(), "The desktop started its remote-desktop session")) << Logs();
  EXPECT_TRUE(Has(HostLog(), "The desktop portal offers no clipboard")) << Logs();
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  EXPECT_EQ(portal_.Calls("Dialog").size(), 1u) << Logs();

  // The client's frames, in order, in the viewer's window.
  std::vector<uint32_t> shown;
  // The result is dropped because the size check below reports a timeout along with the numbers
  // seen. A window that is not there yet, or a picture without a readable number, just means
  // another try.
  WaitUntil([&] {
    auto shot = velmora::test::CaptureXWindow(viewer_display_.display(), kViewerTitle);
    if (!shot) return false;
    auto number = velmora::test::ShownFrameNumber(*shot, kWidth);
    // Polling can catch the same frame twice, so only a change is kept: readings 7, 7, 9, 12
    // become 7, 9, 12 and end the wait.
    if (number && (shown.empty() || *number != shown.back())) shown.push_back(*number);
    return shown.size() >= 3;
  }, 60s);
  ASSERT_GE(shown.size(), 3u) << ::testing::PrintToString(shown) << "\n" << Logs();
  // Strictly rising, but gaps are fine, since frames may pass between two screenshots: 7, 9, 12
  // passes, while 7, 12, 9 fails at index 2.
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;

  // Keys typed on the viewer reach a native client through the portal, in
  // order, each released.
  velmora::test::WaylandInputLog input(compositor_);
  ASSERT_TRUE(input.ok()) << input.error();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Viewer input ready")) << Logs();
  auto window = velmora::test::FindXWindow(viewer_display_.display(), kViewerTitle);
  ASSERT_TRUE(window.has_value());
  // xdotool chains both commands in one run: --sync holds back the typing until the window has the
  // focus, and 30 ms separate the keystrokes.
  ASSERT_EQ(velmora::test::RunCommand({"xdotool", "windowfocus", "--sync", std::to_string(window->id),
                                       "type", "--delay", "30", "hello 42"},
                                      {"DISPLAY=" + viewer_display_.display()}),
            0);
  // Eight key codes for the eight characters of "hello 42"; the double L has to arrive as two
  // presses.
  const std::vector<uint32_t> typed = {KEY_H, KEY_E, KEY_L, KEY_L, KEY_O, KEY_SPACE, KEY_4, KEY_2};
  auto presses = [&] {
    std::vector<uint32_t> keys;
    for (const auto& key : input.Keys()) {
      if (key.pressed) keys.push_back(key.keycode);
    }
    return keys;
  };
  // Eight characters make sixteen events, a press and a release each. A timeout is not checked
  // here, so that the comparisons below can print what did arrive.
  input.WaitFor([&](const auto& log) { return log.Keys().size() >= 2 * typed.size(); }, 15s);
  EXPECT_EQ(presses(), typed) << input.Text() << Logs();
  EXPECT_EQ(input.Keys().size(), 2 * typed.size()) << "every key released: " << input.Text();

  // The desktop ending the session (its user stopped sharing) ends ours.
  const auto sessions = portal_.Sessions();
  // Guards sessions[0] in the next step and shows that the host holds a single portal session.
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(portal_.CloseSession(sessions[0].path));
  EXPECT_EQ(host->Wait(30s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "The desktop ended its remote-desktop session (the desktop portal "
                             "closed the session); ending the session"))
      << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen: Disconnected by host")) << Logs();
  // The portal and the compositor keep their own lists of sessions; both are polled, as neither
  // has to be empty the moment the host exits.
  EXPECT_TRUE(WaitUntil([&] { return portal_.Sessions().empty(); }, 10s)) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return CompositorSessions() == 0; }, 10s));
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
}

TEST_F(WaylandPortalIntegrationTest, ARefusalFailsTheSessionAndTheViewerIsTold) {
  ASSERT_TRUE(portal_.SetConsent(PortalFixture::Consent::kRefuse));
  auto host = StartHost();
  auto viewer = StartViewer();
  ASSERT_TRUE(WaitFor(HostLog(), "The desktop's user refused the remote session; ending the "
                                 "session"))
      << Logs();
  EXPECT_TRUE(WaitFor(HostLog(), kFailed)) << Logs();
  EXPECT_FALSE(Has(HostLog(), kConnected)) << Logs();
  // A refusal is an answer, not a crash: the connection fails, but the program still exits with 0.
  EXPECT_EQ(host->Wait(30s), std::optional<int>(0)) << Logs();
  // As for a refused approval.
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connection refused: The host's desktop refused the session"))
      << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen: Attended connection refused")) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return portal_.Sessions().empty(); }, 10s)) << Logs();
  // No polling here, unlike in the test above: a refused request must leave no compositor session
  // behind, and -1 for a failed query fails the check too.
  EXPECT_EQ(CompositorSessions(), 0);
  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
}

}  // namespace
