// The real desktop portal answering through the tests' backend on the
// headless compositor: sessions made and started, the compositor's picture
// on the descriptor the portal hands over, input reaching a Wayland client,
// and the desktop's consent as the test answers it.
#include "tests/support/portal/portal_fixture.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "platform/pipewire/video_stream.h"
#include "platform/wayland/remote_desktop_session.h"
#include "tests/support/portal/portal_test_client.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/wayland/wayland_clients.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

class FrameCounter : public pipewire::VideoSink {
 public:
  void OnVideoSize(int32_t width, int32_t height) override {
    width_ = width;
    height_ = height;
  }
  void OnVideoFrame(const pipewire::VideoFrame&) override { ++frames_; }
  void OnCursor(const pipewire::CursorState&) override {}
  void OnVideoEnded(const std::string&) override { ended_ = true; }
  std::atomic<int> frames_{0};
  std::atomic<int32_t> width_{0};
  std::atomic<int32_t> height_{0};
  std::atomic<bool> ended_{false};
};

class PortalFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(compositor_.ok()) << compositor_.error(); }
  // A portal with `options`, and a client on its bus.
  void StartPortal(const PortalFixture::Options& options = {}) {
    portal_ = std::make_unique<PortalFixture>(compositor_, options);
    ASSERT_TRUE(portal_->ok()) << portal_->error();
    client_ = std::make_unique<PortalTestClient>(portal_->bus_address());
    ASSERT_TRUE(client_->ok());
  }
  // A remote-desktop session with keyboard, pointer and the monitor
  // selected, not started.
  std::string SelectedSession() {
    std::string session;
    auto created = client_->CreateSession("RemoteDesktop", &session);
    EXPECT_EQ(created.code, 0u) << created.error << portal_->LogText();
    EXPECT_EQ(client_->SelectDevices(session, "{'types': <uint32 3>}").code, 0u);
    EXPECT_EQ(
        client_->SelectSources(session, "{'types': <uint32 1>, 'cursor_mode': <uint32 2>}").code,
        0u);
    return session;
  }

  HeadlessCompositor compositor_;
  std::unique_ptr<PortalFixture> portal_;
  std::unique_ptr<PortalTestClient> client_;
};

TEST_F(PortalFixtureTest, ARemoteDesktopSessionStartsWithTheCompositorsStream) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  {
    // A desktop whose bus has the portal and not GNOME's services.
    SavedEnvironment saved(PortalFixture::EnvNames());
    portal_->UseInThisProcess();
    EXPECT_EQ(wayland::DetectService(), wayland::Service::kPortal);
  }
  const std::string session = SelectedSession();
  auto started = client_->Start("RemoteDesktop", session);
  ASSERT_EQ(started.code, 0u) << started.error << portal_->LogText();
  EXPECT_EQ(started.results["devices"], "3");

  const auto sessions = portal_->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].path, session);
  ASSERT_TRUE(sessions[0].started);
  EXPECT_EQ(started.results["streams"].rfind("[(" + std::to_string(sessions[0].node_id) + ",", 0),
            0u)
      << started.results["streams"];
  const auto compositor_sessions = compositor_.RemoteDesktopSessions();
  ASSERT_TRUE(compositor_sessions);
  EXPECT_EQ(compositor_sessions->size(), 1u);

  // The node is there on the portal's own remote, with pictures.
  std::string error;
  const int fd = client_->OpenPipeWireRemote(session, &error);
  ASSERT_GE(fd, 0) << error << portal_->LogText();
  FrameCounter counter;
  pipewire::VideoStreamOptions options;
  options.node_id = sessions[0].node_id;
  options.pipewire_fd = fd;
  auto stream = pipewire::VideoStream::Connect(options, &counter, &error);
  ASSERT_TRUE(stream) << error;
  EXPECT_TRUE(WaitUntil([&] { return counter.frames_ > 0; }, 10s));
  EXPECT_EQ(counter.width_, compositor_.width());
  EXPECT_EQ(counter.height_, compositor_.height());
  stream.reset();
  close(fd);

  // What the backend was asked, and that the desktop asked once.
  const auto devices = portal_->Calls("RemoteDesktop.SelectDevices");
  ASSERT_EQ(devices.size(), 1u) << portal_->LogText();
  EXPECT_EQ(devices[0].options.at("types"), "3");
  const auto sources = portal_->Calls("ScreenCast.SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].options.at("cursor_mode"), "2");
  EXPECT_EQ(portal_->Calls("Dialog").size(), 1u);

  // Closed by the client: the compositor's session ends with it.
  EXPECT_TRUE(client_->CloseSession(session));
  EXPECT_TRUE(WaitUntil([&] { return portal_->Sessions().empty(); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return compositor_.RemoteDesktopSessions()->empty(); }, 5s));
  EXPECT_EQ(portal_->Calls("Session.Close").size(), 1u);
  // Neither the backend nor the frontend hit a misuse of GLib on the way.
  EXPECT_EQ(portal_->LogText().find("CRITICAL"), std::string::npos) << portal_->LogText();
}

TEST_F(PortalFixtureTest, InputThroughThePortalReachesAWaylandClient) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  WaylandInputLog log(compositor_);
  ASSERT_TRUE(log.ok()) << log.error();
  const std::string session = SelectedSession();
  ASSERT_EQ(client_->Start("RemoteDesktop", session).code, 0u) << portal_->LogText();
  const uint32_t node = portal_->Sessions().at(0).node_id;
  const std::string at = "(uint32 " + std::to_string(node) + ", 321.0, 123.0)";

  // Moved until the client sees the pointer there (the first motions of a
  // new pointer may come before the client has it).
  std::string error;
  bool there = false;
  for (int i = 0; i < 50 && !there; ++i) {
    ASSERT_TRUE(client_->Notify("PointerMotionAbsolute", session,
                                "(uint32 " + std::to_string(node) + ", 320.0, 123.0)", &error))
        << error;
    ASSERT_TRUE(client_->Notify("PointerMotionAbsolute", session, at, &error)) << error;
    there = log.WaitFor(
        [](const WaylandInputLog& log) {
          const auto motion = log.LastMotion();
          return motion && std::abs(motion->first - 321) < 1 && std::abs(motion->second - 123) < 1;
        },
        100ms);
  }
  ASSERT_TRUE(there) << log.Text();
  EXPECT_TRUE(
      client_->Notify("PointerButton", session, "(" + std::to_string(BTN_LEFT) + ", uint32 1)"));
  EXPECT_TRUE(
      client_->Notify("PointerButton", session, "(" + std::to_string(BTN_LEFT) + ", uint32 0)"));
  EXPECT_TRUE(
      client_->Notify("KeyboardKeycode", session, "(" + std::to_string(KEY_A) + ", uint32 1)"));
  EXPECT_TRUE(
      client_->Notify("KeyboardKeycode", session, "(" + std::to_string(KEY_A) + ", uint32 0)"));
  ASSERT_TRUE(log.WaitFor([](const WaylandInputLog& log) {
    return log.Buttons().size() >= 2 && log.Keys().size() >= 2;
  })) << log.Text();
  const auto buttons = log.Buttons();
  EXPECT_EQ(buttons[0].button, static_cast<uint32_t>(BTN_LEFT));
  EXPECT_TRUE(buttons[0].pressed);
  EXPECT_NEAR(buttons[0].x, 321, 1.0);
  EXPECT_NEAR(buttons[0].y, 123, 1.0);
  bool typed = false;
  for (const auto& key : log.Keys()) typed = typed || (key.keycode == KEY_A && key.pressed);
  EXPECT_TRUE(typed) << log.Text();

  // The backend saw each call with its arguments.
  ASSERT_TRUE(portal_->WaitForCalls("RemoteDesktop.NotifyKeyboardKeycode", 2));
  const auto keys = portal_->Calls("RemoteDesktop.NotifyKeyboardKeycode");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].session, session);
  EXPECT_EQ(keys[0].args, "(" + std::to_string(KEY_A) + ", 1)");
}

TEST_F(PortalFixtureTest, ARefusalOrAClosedDialogEndsTheStartWithItsResponse) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  const struct {
    PortalFixture::Consent consent;
    uint32_t response;
  } cases[] = {{PortalFixture::Consent::kRefuse, 1}, {PortalFixture::Consent::kClose, 2}};
  for (const auto& c : cases) {
    ASSERT_TRUE(portal_->SetConsent(c.consent));
    const std::string session = SelectedSession();
    const auto started = client_->Start("RemoteDesktop", session);
    EXPECT_EQ(started.code, c.response) << started.error;
    // Nothing was started on the compositor.
    EXPECT_TRUE(compositor_.RemoteDesktopSessions()->empty());
    client_->CloseSession(session);
  }
  EXPECT_EQ(portal_->Calls("Dialog").size(), 2u);
}

TEST_F(PortalFixtureTest, AHeldDialogWaitsForTheTestsAnswerOrTheClientsClose) {
  PortalFixture::Options options;
  options.consent = PortalFixture::Consent::kHold;
  ASSERT_NO_FATAL_FAILURE(StartPortal(options));

  // Answered by the test after a while: the session starts then.
  std::string session = SelectedSession();
  std::string request = client_->StartAsync("RemoteDesktop", session);
  ASSERT_TRUE(portal_->WaitForHeld(1)) << portal_->LogText();
  EXPECT_FALSE(client_->WaitForResponse(request, 500ms).code);
  EXPECT_TRUE(portal_->Answer(PortalFixture::Consent::kGrant));
  EXPECT_EQ(client_->WaitForResponse(request, 10s).code, 0u);
  EXPECT_EQ(portal_->Held(), 0);
  EXPECT_FALSE(portal_->Answer(PortalFixture::Consent::kGrant));  // none waits
  client_->CloseSession(session);

  // The client gives up waiting: the backend hears of it.
  session = SelectedSession();
  request = client_->StartAsync("RemoteDesktop", session);
  ASSERT_TRUE(portal_->WaitForHeld(1));
  EXPECT_TRUE(client_->CloseRequest(request));
  EXPECT_TRUE(WaitUntil([&] { return portal_->Held() == 0; }, 5s));
  EXPECT_EQ(portal_->Calls("Request.Close").size(), 1u);
  EXPECT_EQ(portal_->LogText().find("CRITICAL"), std::string::npos) << portal_->LogText();
}

TEST_F(PortalFixtureTest, TheDesktopEndingASessionTellsTheClient) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  // Ended by the desktop's user (the test), then by the compositor going
  // away: either way the portal tells the client.
  const struct {
    const char* how;
    std::function<void(const std::string& session)> end;
  } cases[] = {
      {"the desktop closes it",
       [&](const std::string& session) { EXPECT_TRUE(portal_->CloseSession(session)); }},
      {"the compositor stops", [&](const std::string&) { compositor_.StopCompositor(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string session = SelectedSession();
    ASSERT_EQ(client_->Start("RemoteDesktop", session).code, 0u) << portal_->LogText();
    c.end(session);
    EXPECT_TRUE(client_->WaitForClosed(session, 5s)) << portal_->LogText();
    EXPECT_TRUE(WaitUntil([&] { return portal_->Sessions().empty(); }, 5s));
    EXPECT_FALSE(portal_->CloseSession(session));
  }
  // With no compositor to start a session on, a granted Start fails rather
  // than hand out a stream that is not there.
  const std::string late = SelectedSession();
  const auto started = client_->Start("RemoteDesktop", late);
  EXPECT_EQ(started.code, 2u);
  EXPECT_EQ(started.results.count("streams"), 0u);
}

TEST_F(PortalFixtureTest, ThePortalGoingAwayEndsItsSessionsAndTheBusStartsItAgain) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  const std::string session = SelectedSession();
  ASSERT_EQ(client_->Start("RemoteDesktop", session).code, 0u) << portal_->LogText();
  portal_->StopFrontend();
  EXPECT_TRUE(WaitUntil([&] { return portal_->Sessions().empty(); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return compositor_.RemoteDesktopSessions()->empty(); }, 5s));
  // Asked again, the bus starts a frontend of its own: it finds the same
  // backend.
  PortalTestClient later(portal_->bus_address());
  ASSERT_TRUE(later.ok());
  std::string again;
  EXPECT_EQ(later.CreateSession("RemoteDesktop", &again).code, 0u);
  EXPECT_EQ(portal_->Sessions().size(), 1u);
}

TEST_F(PortalFixtureTest, AScreenCastRemembersItsSourcesUntilTheDesktopForgets) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  const auto cast = [&](const std::string& options) {
    std::string session;
    EXPECT_EQ(client_->CreateSession("ScreenCast", &session).code, 0u);
    EXPECT_EQ(client_->SelectSources(session, options).code, 0u);
    auto started = client_->Start("ScreenCast", session);
    client_->CloseSession(session);
    return started;
  };
  const auto first = cast("{'types': <uint32 1>, 'persist_mode': <uint32 2>}");
  ASSERT_EQ(first.code, 0u) << first.error << portal_->LogText();
  ASSERT_TRUE(first.results.count("restore_token")) << portal_->LogText();
  const std::string token = first.results.at("restore_token");  // quoted

  // Asked again with the token: started without a dialog, whatever the
  // desktop would answer one.
  ASSERT_TRUE(portal_->SetConsent(PortalFixture::Consent::kRefuse));
  const auto again =
      cast("{'types': <uint32 1>, 'persist_mode': <uint32 2>, 'restore_token': <" + token + ">}");
  EXPECT_EQ(again.code, 0u);
  EXPECT_EQ(portal_->Calls("Dialog").size(), 1u);
  const auto selected = portal_->Calls("ScreenCast.SelectSources");
  ASSERT_EQ(selected.size(), 2u);
  EXPECT_EQ(selected[0].options.at("persist_mode"), "2");
  EXPECT_EQ(selected[1].options.count("restore_data"), 1u);

  // Forgotten by the desktop: it asks (and refuses) again.
  ASSERT_TRUE(portal_->ForgetRestoreData());
  const std::string newer =
      again.results.count("restore_token") ? again.results.at("restore_token") : token;
  EXPECT_EQ(cast("{'types': <uint32 1>, 'restore_token': <" + newer + ">}").code, 1u);
  EXPECT_EQ(portal_->Calls("Dialog").size(), 2u);
}

}  // namespace
}  // namespace velmora::test
