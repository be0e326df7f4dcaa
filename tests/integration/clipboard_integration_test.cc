// Clipboards kept in step between two real velmora_session processes, each
// on its own Xvfb display, with xclip as the other program on each display.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::ExecutableDir;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitForPaste;
using velmora::test::WaitUntil;
using velmora::test::XclipCopy;

// Both texts are matched as substrings of the log files the two session processes write, so they
// must stay equal to what the program logs.
constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kChannelOpen[] = "Data channel state changed: open";

class ClipboardIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(velmora::test::HaveProgram("xclip"));
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(host_display_.ok()) << host_display_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    session_id_ = "clip-" + std::to_string(velmora::test::FreePort());
  }
  // Also runs after a failed assertion in SetUp() or Connect(), when one or both processes were
  // never started, hence the null checks.
  void TearDown() override {
    if (viewer_) viewer_->Stop();
    if (host_) host_->Stop();
  }

  std::string Root() const { return velmora::test::SessionStorage(home_.path()); }
  std::string HostLog() const { return Root() + "/host_log.log"; }
  std::string ViewerLog() const { return Root() + "/client_log.log"; }
  // A log that does not exist yet counts as zero matches, so WaitFor() can start polling before
  // the process has created its file.
  int Count(const std::string& log, const std::string& text) const {
    if (!std::filesystem::exists(log)) return 0;
    const std::string content = ReadFile(log);
    int count = 0;
    for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + 1)) {
      ++count;
    }
    return count;
  }
  // Looks at the whole log each time, so a line written before the call satisfies it at once. It
  // shows that something happened, not that it happened again.
  bool WaitFor(const std::string& log, const std::string& text) const {
    return WaitUntil([&] { return Count(log, text) > 0; }, 30s);
  }
  std::string Logs() const {
    return "--- host\n" + ReadFile(HostLog()) + "--- viewer\n" + ReadFile(ViewerLog());
  }

  // Both sides get the same broker, home folder, session id and token; only the role and the
  // display differ. The claims say attended is false, so no approval dialog has to be answered
  // before the connection.
  std::unique_ptr<Subprocess> Start(bool viewer) {
    const std::string token =
        remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
        remoting::EncodeBase64Url(R"({"attended":false,"member_name":"Test Member"})") + "." +
        remoting::EncodeBase64Url("sig");
    return velmora::test::StartSessionProgram(
        viewer,
        velmora::test::SessionEnvironment(broker_, home_.path(),
                                          (viewer ? viewer_display_ : host_display_).display()),
        home_, session_id_, token);
  }
  // A failed ASSERT here returns only from this helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void Connect() {
    host_ = Start(false);
    viewer_ = Start(true);
    ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
    ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
    // A copy made before a side has its data channel is not sent (by
    // design); on a busy machine the channel can open seconds after the
    // connection.
    ASSERT_TRUE(WaitFor(HostLog(), kChannelOpen)) << Logs();
    ASSERT_TRUE(WaitFor(ViewerLog(), kChannelOpen)) << Logs();
  }

  // Members are destroyed in reverse order, so the processes go before the home folder, displays
  // and broker they use.
  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay host_display_;
  velmora::test::XvfbDisplay viewer_display_;
  TempDir home_{"velmora-clip-home"};
  std::string session_id_;
  std::unique_ptr<Subprocess> host_;
  std::unique_ptr<Subprocess> viewer_;
};

TEST_F(ClipboardIntegrationTest, TextTravelsBothWaysIsNotEchoedAndASilentOwnerDoesNotStallIt) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string host = host_display_.display();
  const std::string viewer = viewer_display_.display();
  {
    // A program on the host that takes the clipboard and never answers:
    // the poll gives up on it and goes on.
    velmora::test::SilentSelectionOwner silent(host);
    ASSERT_TRUE(silent.ok());
    EXPECT_TRUE(WaitFor(HostLog(), "Pasteboard: the clipboard's owner did not answer in time"))
        << Logs();
  }
  {
    // An X selection is served by its owner on request, so the copy stays in scope until the paste
    // has been seen.
    XclipCopy copy(host, "copied on the host");
    ASSERT_TRUE(WaitForPaste(viewer, "copied on the host")) << Logs();
  }
  EXPECT_EQ(Count(HostLog(), "Sending clipboard text: 18"), 1) << Logs();
  {
    XclipCopy copy(viewer, "and back \xE2\x9C\x93");
    ASSERT_TRUE(WaitForPaste(host, "and back \xE2\x9C\x93")) << Logs();
  }
  // The logged length counts characters, not bytes: nine for "and back " plus one check mark make
  // 10, though the UTF-8 text has 12 bytes.
  EXPECT_TRUE(WaitFor(ViewerLog(), "Sending clipboard text: 10")) << Logs();
  // What each side received and wrote stays there: after several polls,
  // each side has sent exactly its own copy.
  std::this_thread::sleep_for(1s);
  // Matched without a length, so a received text sent back would raise the count to 2.
  EXPECT_EQ(Count(HostLog(), "Sending clipboard text"), 1) << Logs();
  EXPECT_EQ(Count(ViewerLog(), "Sending clipboard text"), 1) << Logs();
}

TEST_F(ClipboardIntegrationTest, ASeveralMegabyteImageArrivesByteExact) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const std::string png = velmora::test::MakeTestPng(1200, 1000, 3);
  // Above 3 MiB (3145728 bytes) the image needs at least 49 chunks of 64512 bytes, so reassembly
  // is really exercised.
  ASSERT_GT(png.size(), 3u * 1024 * 1024);
  {
    XclipCopy copy(viewer_display_.display(), png, "image/png");
    ASSERT_TRUE(WaitFor(ViewerLog(), "Sending clipboard PNG image: " + std::to_string(png.size())))
        << Logs();
    EXPECT_TRUE(WaitForPaste(host_display_.display(), png, "image/png", 30s)) << Logs();
  }
  // Division rounded up: 64512 bytes give 1 chunk, 64513 give 2.
  const int chunks = static_cast<int>((png.size() + 64511) / 64512);
  EXPECT_EQ(Count(HostLog(), "Received clipboard chunk"), chunks);
  std::this_thread::sleep_for(1s);
  // The shorter text covers both text and image sends; the host only received, so even one would
  // be an echo.
  EXPECT_EQ(Count(HostLog(), "Sending clipboard"), 0) << Logs();
}

}  // namespace
