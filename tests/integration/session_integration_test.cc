// Host and viewer as two real velmora_session processes, fed through
// standard input, signaling over a real TLS mosquitto on 127.0.0.1 and
// connecting with loopback ICE; the viewer's window lives on Xvfb.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ExecutableDir;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kChannelOpen[] = "Data channel state changed: open";
constexpr char kDisconnectedByHost[] = "Connecting screen: Disconnected by host (button: Close,";

std::string Token(bool attended) {
  return remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
         remoting::EncodeBase64Url(std::string(R"({"attended":)") + (attended ? "true" : "false") +
                                   R"(,"member_name":"Test Member"})") +
         "." + remoting::EncodeBase64Url("sig");
}

class SessionIntegrationTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  SessionIntegrationTest() : SessionLogs("velmora-it-home") {}
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(display_.ok()) << display_.error();
    session_id_ = "it-" + std::to_string(velmora::test::FreePort());
  }


  std::unique_ptr<Subprocess> Start(bool viewer, bool attended, bool with_display = true) {
    return StartWithToken(viewer, Token(attended), with_display);
  }
  std::unique_ptr<Subprocess> StartWithToken(bool viewer, const std::string& token,
                                             bool with_display = true) {
    return velmora::test::StartSessionProgram(
        viewer,
        velmora::test::SessionEnvironment(
            broker_, home_.path(),
            with_display ? std::optional<std::string>(display_.display()) : std::nullopt),
        home_, session_id_, token);
  }


  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay display_;
  std::string session_id_;
};

TEST_F(SessionIntegrationTest, UnattendedConnectsLeavesTheBrokerAndClosingTheWindowEndsTheViewer) {
  auto host = Start(false, false);
  auto viewer = Start(true, false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  EXPECT_TRUE(Has(ViewerLog(), "Connecting screen: Connecting..."));
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen:  (button: none, in progress: false, visible: false)"));
  // Both leave the broker once connected.
  EXPECT_TRUE(WaitUntil([&] {
    const std::string log = broker_.Log();
    return log.find("Client host_" + session_id_ + " disconnected") != std::string::npos &&
           log.find("Client client_" + session_id_ + " disconnected") != std::string::npos;
  })) << broker_.Log();

  // The session window: centred, 1280 x 720, titled.
  auto window = velmora::test::FindXWindow(display_.display(), "Velmora Session");
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, 1280);
  EXPECT_EQ(window->height, 720);
  EXPECT_EQ(window->x, (display_.screen_width() - 1280) / 2);

  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), "Velmora Session"));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(ViewerLog(), "Remoting destroyed"));
  // The host ends by itself once its peer has gone.
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();

  // WebRTC's own lines go to the session's log only: the viewer's output
  // reaches the console of the app that started it, the host's the
  // service's. WebRTC names the file a line comes from: "(name.cc:123):".
  const std::regex webrtc_line(R"(\([a-z0-9_]+\.(cc|h):[0-9]+\))");
  for (const char* output : {"viewer.out", "viewer.err", "host.out", "host.err"}) {
    const std::string text = ReadFile(home_.File(output));
    std::smatch found;
    EXPECT_FALSE(std::regex_search(text, found, webrtc_line))
        << output << " holds WebRTC's lines, first " << found.str() << ":\n" << text.substr(0, 2000);
  }
}

TEST_F(SessionIntegrationTest, LateViewerGetsTheOfferAgainAndConnects) {
  auto host = Start(false, false);
  ASSERT_TRUE(WaitFor(HostLog(), "Local offer sent")) << Logs();
  auto viewer = Start(true, false);
  ASSERT_TRUE(WaitFor(HostLog(), "Client handshake received after offer sent, resend")) << Logs();
  EXPECT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  viewer->Stop();
  host->Stop();
}

TEST_F(SessionIntegrationTest, AttendedDenialReachesTheViewerAndEndsTheHost) {
  auto viewer = Start(true, true);
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen: Awaiting host approval...")) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Sending handshake")) << Logs();
  auto host = Start(false, true);
  // The local user answers the approval dialog with Return, which denies.
  std::optional<velmora::test::XWindowInfo> dialog;
  ASSERT_TRUE(WaitUntil([&] {
    dialog = velmora::test::FindXWindow(display_.display(), "Incoming remote connection");
    return dialog && dialog->mapped;
  }, 30s)) << Logs();
  std::this_thread::sleep_for(300ms);
  {
    Subprocess::Options options;
    options.argv = {"xdotool", "windowfocus", "--sync", std::to_string(dialog->id), "key", "Return"};
    options.env = {{"DISPLAY", display_.display()}};
    options.pipe_stdin = false;
    Subprocess xdotool(options);
    ASSERT_EQ(xdotool.Wait(20s), std::optional<int>(0));
  }
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connection refused: Attended approval rejected")) << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen: Attended connection refused (button: Close"))
      << Logs();
  EXPECT_EQ(host->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Attended approval rejected"));
  // The viewer keeps showing the refusal until its window is closed.
  EXPECT_TRUE(viewer->Running());
  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), "Velmora Session"));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
}

// A session token whose claims cannot be read grants nothing: the host asks
// its user as for an attended session, and a viewer whose token is no token
// at all says so instead of only "Connection failed".
TEST_F(SessionIntegrationTest, UnreadableTokenAsksTheHostsUserAndTheViewerSaysWhy) {
  const std::string broken = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                             remoting::EncodeBase64Url(R"({"attended":false,"member_name")") +
                             "." + remoting::EncodeBase64Url("sig");
  auto host = StartWithToken(false, broken);
  ASSERT_TRUE(WaitFor(HostLog(), "Token decoding failed")) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Is Attended: true")) << Logs();
  ASSERT_TRUE(WaitUntil([&] {
    auto dialog = velmora::test::FindXWindow(display_.display(), "Incoming remote connection");
    return dialog && dialog->mapped;
  }, 30s)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Waiting for attended approval")) << Logs();
  EXPECT_FALSE(Has(HostLog(), "Creating offer")) << Logs();
  host->Stop();

  auto viewer = StartWithToken(true, "not-a-token");
  EXPECT_TRUE(WaitFor(ViewerLog(), "Connecting screen: Invalid token (button: Close")) << Logs();
  EXPECT_TRUE(viewer->Running());
  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), "Velmora Session"));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
}

// A host without a display still connects; its encoder reports the missing
// display and the session goes on.
TEST_F(SessionIntegrationTest, HostWithoutADisplayConnectsAndLogsIt) {
  auto host = Start(false, false, /*with_display=*/false);
  auto viewer = Start(true, false);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  EXPECT_TRUE(WaitFor(HostLog(), "No display found")) << Logs();
  EXPECT_TRUE(WaitFor(HostLog(), "Capture failed, closing encoder")) << Logs();
  // The control channel opens all the same.
  EXPECT_TRUE(WaitFor(HostLog(), "Data channel state changed: open")) << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), "Data channel state changed: open")) << Logs();
  EXPECT_TRUE(host->Running());
  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), "Velmora Session"));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
}

// Stopping hosting (the background service's SIGTERM) or Ctrl+C on the
// host ends the session as the host's own end does: the viewer shows it at
// once instead of a frozen picture until WebRTC gives up, and keeps showing
// it until the user closes the window.
class HostSignalTest : public SessionIntegrationTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostSignalTest, ViewerShowsDisconnectedByHostAtOnceAndTheHostExitsCleanly) {
  auto host = Start(false, false);
  auto viewer = Start(true, false);
  ASSERT_TRUE(WaitFor(HostLog(), kChannelOpen)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  // The picture is live: the viewer has a key frame.
  ASSERT_TRUE(WaitFor(ViewerLog(), "Recreating session")) << Logs();

  ASSERT_TRUE(host->Signal(GetParam()));
  EXPECT_TRUE(WaitFor(ViewerLog(), kDisconnectedByHost, 2s)) << Logs();
  EXPECT_EQ(host->Wait(2s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Ending on signal")) << Logs();
  EXPECT_TRUE(Has(HostLog(), "Control channel closed")) << Logs();

  // The window stays, showing the host's end, until the user closes it;
  // closing it (as the overlay's "Close" does) then ends the viewer without
  // waiting on the connection.
  EXPECT_TRUE(viewer->Running());
  ASSERT_TRUE(velmora::test::CloseXWindow(display_.display(), "Velmora Session"));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_FALSE(Has(ViewerLog(), "Connecting screen: Connection failed")) << Logs();
}

INSTANTIATE_TEST_SUITE_P(Signals, HostSignalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// The real 30 s: an unattended host that no viewer joins.
TEST_F(SessionIntegrationTest, UnattendedHostTimesOutAfterThirtySeconds) {
  auto host = Start(false, false);
  ASSERT_TRUE(WaitFor(HostLog(), "Signaling channel subscribed")) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
  const std::string log = ReadFile(HostLog());
  ASSERT_NE(log.find("Connection timed out"), std::string::npos) << log;
  // From the subscription to the time-out, by the log's own clock.
  auto seconds_of = [&](const std::string& text) {
    size_t at = log.find(text);
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    // "[YYYY-MM-DD HH:MM:SS.mmm]"
    const std::string stamp = log.substr(start + 12, 12);
    return std::stoi(stamp.substr(0, 2)) * 3600.0 + std::stoi(stamp.substr(3, 2)) * 60.0 +
           std::stod(stamp.substr(6));
  };
  double waited = seconds_of("Connection timed out") - seconds_of("Signaling channel subscribed");
  if (waited < 0) waited += 24 * 3600.0;  // the wait spanned midnight
  EXPECT_GE(waited, 29.9);
  EXPECT_LT(waited, 32.0);
}

}  // namespace
