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
  void SetUp() override {
    ASSERT_TRUE(compositor_.ok()) << compositor_.error();
  }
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
    EXPECT_EQ(client_->SelectSources(session, "{'types': <uint32 1>, 'cursor_mode': <uint32 2>}")
                  .code,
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
}

}  // namespace
}  // namespace velmora::test
