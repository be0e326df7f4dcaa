// The portal's session against the real desktop portal (xdg-desktop-portal)
// on the headless compositor, its desktop's consent given by the tests' own
// portal backend, which drives the compositor's remote-desktop session.
#include "platform/wayland/portal_session_wayland.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipewire/video_stream.h"
#include "platform/wayland/remote_desktop_session.h"
#include "tests/support/common/test_common.h"
#include "tests/support/portal/portal_fixture.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/wayland/wayland_clients.h"

namespace wayland {
namespace {

using namespace std::chrono_literals;
using velmora::test::HeadlessCompositor;
using velmora::test::PortalFixture;
using velmora::test::WaitUntil;

// The options are written in GVariant text form. A repeated type keeps its first place only, so
// three entries give two. A missing entry, a plain string where an array of strings is due, and a
// key spelled with a hyphen each give an empty list. The empty dictionary needs its "@a{sv}"
// prefix, since the parser cannot infer a type from no entries.
TEST(PortalSelectionMimeTypesTest, ReadsTheOwnersTypesOnce) {
  using Types = std::vector<std::string>;
  const struct {
    const char* options;
    Types types;
  } cases[] = {
      {"{'mime_types': <['text/plain;charset=utf-8', 'image/png', 'image/png']>, "
       "'session_is_owner': <false>}",
       {"text/plain;charset=utf-8", "image/png"}},
      {"@a{sv} {}", {}},
      {"{'mime_types': <'text/plain'>}", {}},
      {"{'mime-types': <['text/plain']>}", {}},
  };
  for (const auto& c : cases) {
    GVariant* options = g_variant_parse(nullptr, c.options, nullptr, nullptr, nullptr);
    ASSERT_TRUE(options) << c.options;
    EXPECT_EQ(PortalSelectionMimeTypes(options), c.types) << c.options;
    // g_variant_parse returns a full reference, not a floating one, so it is dropped here.
    g_variant_unref(options);
  }
}

// Whole BGRx pictures of one colour, as a full-screen window shows it.
class ColourCheck : public pipewire::VideoSink {
 public:
  explicit ColourCheck(uint32_t rgb) : rgb_(rgb) {}
  void OnVideoSize(int32_t, int32_t) override {}
  // Keeps the newest BGRx frame's size and how far its worst sample lies from the colour. One
  // stray pixel is enough to raise that number, so a low value vouches for the whole picture. The
  // scan runs before the lock is taken, so last() is held up by a short copy at most.
  void OnVideoFrame(const pipewire::VideoFrame& frame) override {
    if (frame.layout != pipewire::PixelLayout::kBGRX) return;
    // BGRx has blue first in memory: 0x30a050 gives {0x50, 0xa0, 0x30}. The fourth byte of a pixel
    // is not compared.
    const uint8_t want[3] = {static_cast<uint8_t>(rgb_), static_cast<uint8_t>(rgb_ >> 8),
                             static_cast<uint8_t>(rgb_ >> 16)};
    int worst = 0;
    for (int32_t y = 0; y < frame.height; ++y) {
      // Rows are stepped by stride, as a row may be padded beyond width * 4 bytes.
      const uint8_t* row = frame.pixels + frame.stride * y;
      for (int32_t x = 0; x < frame.width; ++x) {
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(row[x * 4 + c] - want[c]));
      }
    }
    std::lock_guard<std::mutex> lock(lock_);
    last_ = {frame.width, frame.height, worst};
  }
  void OnCursor(const pipewire::CursorState&) override {}
  void OnVideoEnded(const std::string&) override {}
  struct Seen {
    int32_t width = 0, height = 0;
    // Starts at the largest difference two 8-bit samples can have, so a wait for a small one
    // cannot succeed before a frame has been measured.
    int worst = 255;  // the largest difference of any sample from the colour
  };
  Seen last() {
    std::lock_guard<std::mutex> lock(lock_);
    return last_;
  }

 private:
  const uint32_t rgb_;
  std::mutex lock_;
  Seen last_;
};

class PortalSessionTest : public ::testing::Test {
 protected:
  // A compositor that does not start fails the test; a missing portal only skips it. In SetUp,
  // either one keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(compositor_.ok()) << compositor_.error();
    if (!std::filesystem::exists("/usr/libexec/xdg-desktop-portal")) {
      GTEST_SKIP() << "xdg-desktop-portal is not installed";
    }
  }
  // A failed ASSERT only leaves the function it stands in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop as well. It has to run before Prepared, which needs a portal
  // to talk to.
  void StartPortal(const PortalFixture::Options& options = {}) {
    portal_ = std::make_unique<PortalFixture>(compositor_, options);
    ASSERT_TRUE(portal_->ok()) << portal_->error();
    portal_->UseInThisProcess();
  }
  // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
  // null is returned; callers assert on the result before using it.
  std::unique_ptr<PortalRemoteDesktop> Prepared() {
    std::string error;
    auto session = CreatePortalSession(PortalOptions{}, &error);
    EXPECT_TRUE(session) << error << portal_->LogText();
    return session;
  }
  std::string Logs() const { return portal_->LogText() + compositor_.LogText(); }
  // A failed query gives -1, so that a check for 0 cannot take it for "no sessions".
  int CompositorSessions() const {
    auto sessions = compositor_.RemoteDesktopSessions();
    return sessions ? static_cast<int>(sessions->size()) : -1;
  }

  // The order of these members matters. Destruction runs backwards: portal_ goes before the
  // compositor it was built on, and saved_, constructed before StartPortal changes anything, goes
  // last.
  velmora::test::SavedEnvironment saved_{PortalFixture::EnvNames()};
  HeadlessCompositor compositor_{{.width = 640, .height = 360}};
  std::unique_ptr<PortalFixture> portal_;
};

// Follows one session from preparing through consent, picture and input to Stop. What must not
// happen before Start is checked first, and the coloured window is gone before the input client
// opens.
TEST_F(PortalSessionTest, StartsOnlyWhenAskedAndThenItsPictureAndInputArrive) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  // A desktop where GNOME's services do not answer, the portal's do.
  EXPECT_EQ(DetectService(), Service::kPortal);
  auto session = Prepared();
  ASSERT_TRUE(session);
  // Prepared, nobody was asked and nothing flows yet.
  EXPECT_TRUE(portal_->Calls("Dialog").empty()) << Logs();
  EXPECT_EQ(session->stream().node_id, 0u);
  session->NotifyKeyboardKeycode(KEY_A, true);
  EXPECT_TRUE(portal_->Calls("RemoteDesktop.NotifyKeyboardKeycode").empty());
  // Keyboard and pointer, one monitor, the cursor as metadata; this
  // frontend's RemoteDesktop (version 1) cannot persist, so nothing of that
  // is asked, and it has no clipboard.
  const auto devices = portal_->Calls("RemoteDesktop.SelectDevices");
  ASSERT_EQ(devices.size(), 1u) << Logs();
  // Device types are bit flags, logged as text: keyboard 1 plus pointer 2 makes 3.
  EXPECT_EQ(devices[0].options.at("types"), "3");
  EXPECT_EQ(devices[0].options.count("persist_mode"), 0u);
  const auto sources = portal_->Calls("ScreenCast.SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].options.at("types"), "1");
  EXPECT_EQ(sources[0].options.at("cursor_mode"), "4");
  EXPECT_FALSE(session->persists());
  EXPECT_FALSE(session->ClipboardAvailable());

  std::string line;
  ASSERT_EQ(session->Start(10000, &line), PortalAnswer::kStarted) << line << Logs();
  EXPECT_EQ(portal_->Calls("Dialog").size(), 1u);
  const auto sessions = portal_->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The node must be the one the portal lists for this session, not just any number other than 0.
  EXPECT_EQ(session->stream().node_id, sessions[0].node_id);
  EXPECT_EQ(session->stream().width, 640);
  EXPECT_EQ(session->stream().height, 360);
  ASSERT_GE(session->stream().pipewire_fd, 0);
  EXPECT_EQ(session->restore_token(), "");

  // A full-screen window of one colour arrives whole through the
  // descriptor the portal handed over.
  {
    // The three channels differ, so a wrong byte order shows: with red and blue swapped, those
    // samples would be off by 0x20, that is 32, far over the 2 allowed below.
    const uint32_t colour = 0x30a050;
    char caps_colour[16];
    // The leading ff is the alpha byte, giving "0xff30a050": ten characters and the terminator,
    // within the 16 of the buffer.
    std::snprintf(caps_colour, sizeof caps_colour, "0xff%06x", colour);
    velmora::test::TempDir dir;
    velmora::test::Subprocess::Options painter;
    painter.argv = {"gst-launch-1.0", "-q", "videotestsrc", "pattern=solid-color",
                    std::string("foreground-color=") + caps_colour, "!",
                    "video/x-raw,width=640,height=360,framerate=10/1", "!", "waylandsink",
                    "fullscreen=true"};
    painter.env = compositor_.Env();
    painter.stdout_path = dir.File("out");
    painter.stderr_path = dir.File("err");
    painter.pipe_stdin = false;
    auto window = std::make_unique<velmora::test::Subprocess>(painter);
    // Declared before the stream, which is given its address, so that it is destroyed after it.
    ColourCheck check(colour);
    pipewire::VideoStreamOptions options;
    options.node_id = session->stream().node_id;
    options.pipewire_fd = session->stream().pipewire_fd;
    std::string error;
    auto stream = pipewire::VideoStream::Connect(options, &check, &error);
    ASSERT_TRUE(stream) << error;
    // Frames may arrive before the window covers the screen, so this polls until one has all its
    // samples within 2 of the colour. The long limit also covers the start of the painter process.
    EXPECT_TRUE(WaitUntil([&] { return check.last().worst <= 2; }, 20s))
        << "worst sample off by " << check.last().worst << "; "
        << velmora::test::ReadFile(dir.File("err")) << Logs();
    EXPECT_EQ(check.last().width, 640);
    EXPECT_EQ(check.last().height, 360);
    // The stream is let go of once the screen is still.
    window.reset();
    std::this_thread::sleep_for(300ms);
  }

  // Keys and a click reach a native client where they were aimed.
  velmora::test::WaylandInputLog input(compositor_);
  ASSERT_TRUE(input.ok()) << input.error();
  // The motion is sent again on each poll, since one sent before the client's window can receive
  // it would be lost. Rounding accepts fractional positions, such as 119.6 for 120.
  ASSERT_TRUE(input.WaitFor(
      [&](const auto& log) {
        session->NotifyPointerMotionAbsolute(120, 200);
        std::this_thread::sleep_for(100ms);
        auto at = log.LastMotion();
        return at && std::lround(at->first) == 120 && std::lround(at->second) == 200;
      },
      15s))
      << input.Text() << Logs();
  session->NotifyKeyboardKeycode(KEY_A, true);
  session->NotifyKeyboardKeycode(KEY_A, false);
  session->NotifyKeyboardKeycode(KEY_B, true);
  session->NotifyKeyboardKeycode(KEY_B, false);
  session->NotifyPointerButton(BTN_LEFT, true);
  session->NotifyPointerButton(BTN_LEFT, false);
  // Two keys pressed and released make four key events, and one click makes two button events.
  EXPECT_TRUE(input.WaitFor([](const auto& log) {
    return log.Keys().size() >= 4 && log.Buttons().size() >= 2;
  }, 10s)) << input.Text();
  std::vector<uint32_t> pressed;
  for (const auto& key : input.Keys()) {
    if (key.pressed) pressed.push_back(key.keycode);
  }
  EXPECT_EQ(pressed, (std::vector<uint32_t>{KEY_A, KEY_B})) << input.Text();
  const auto buttons = input.Buttons();
  // The wait above is only an EXPECT and lets the test go on after a time-out, so the size is
  // checked again before indexing.
  ASSERT_GE(buttons.size(), 1u);
  EXPECT_EQ(buttons[0].button, static_cast<uint32_t>(BTN_LEFT));
  EXPECT_TRUE(buttons[0].pressed);
  EXPECT_EQ(buttons[0].x, 120);
  EXPECT_EQ(buttons[0].y, 200);

  // Our stop ends the portal's session and the compositor's with it, and is
  // no news to our own handler.
  std::atomic<bool> closed{false};
  // The flag is atomic because the handler may run on another thread. It is read only after both
  // sessions are seen to be gone, which gives a wrong call time to show up.
  session->SetClosedHandler([&](const std::string&) { closed = true; });
  session->Stop();
  EXPECT_TRUE(WaitUntil([&] { return portal_->Sessions().empty(); }, 5s)) << Logs();
  EXPECT_TRUE(WaitUntil([&] { return CompositorSessions() == 0; }, 5s));
  EXPECT_FALSE(closed);
}

TEST_F(PortalSessionTest, ARefusalAClosedDialogOrNoAnswerEndsTheSessionWithItsLine) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  const struct {
    PortalFixture::Consent consent;
    PortalAnswer answer;
    const char* line;
  } cases[] = {
      {PortalFixture::Consent::kRefuse, PortalAnswer::kRefused,
       "The desktop's user refused the remote session"},
      {PortalFixture::Consent::kClose, PortalAnswer::kDialogClosed,
       "The desktop's dialog was closed without allowing the remote session"},
      // Nobody answers: given up at the time-out, the dialog taken down.
      {PortalFixture::Consent::kHold, PortalAnswer::kFailed, "Start: no answer within 2 s"},
  };
  // Each round prepares a new session on the same portal, so a session left over from one case
  // would disturb the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_TRUE(portal_->SetConsent(c.consent));
    // Without this, a Request.Close logged in an earlier round could satisfy the check for the
    // held dialog.
    portal_->ClearCalls();
    auto session = Prepared();
    ASSERT_TRUE(session);
    std::string line;
    // The wait is 1500 ms, which the expected line for the held dialog gives as 2 s.
    EXPECT_EQ(session->Start(1500, &line), c.answer);
    EXPECT_NE(line.find(c.line), std::string::npos) << line;
    EXPECT_EQ(session->stream().pipewire_fd, -1);
    if (c.consent == PortalFixture::Consent::kHold) {
      EXPECT_TRUE(WaitUntil([&] { return !portal_->Calls("Request.Close").empty(); }, 5s))
          << Logs();
    }
    // Stop is not called: destroying the session has to be enough to end it at the portal.
    session.reset();
    EXPECT_TRUE(WaitUntil([&] { return portal_->Sessions().empty(); }, 5s)) << Logs();
    EXPECT_EQ(CompositorSessions(), 0);
  }
}

TEST_F(PortalSessionTest, TheDesktopEndingTheSessionEndsOursOnce) {
  ASSERT_NO_FATAL_FAILURE(StartPortal());
  auto session = Prepared();
  ASSERT_TRUE(session);
  std::string line;
  ASSERT_EQ(session->Start(10000, &line), PortalAnswer::kStarted) << line << Logs();
  std::mutex lock;
  std::vector<std::string> reasons;
  // The handler may run on another thread, so the mutex guards the list. The poll below takes it
  // anew each time and lets go in between, so the handler can get in.
  session->SetClosedHandler([&](const std::string& reason) {
    std::lock_guard<std::mutex> guard(lock);
    reasons.push_back(reason);
  });
  const auto sessions = portal_->Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  ASSERT_TRUE(portal_->CloseSession(sessions[0].path));
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return !reasons.empty();
  }, 10s)) << Logs();
  // The portal going away afterwards is no second end.
  portal_->StopFrontend();
  // A call that must not come cannot be waited for, so a second reason gets a fixed time to
  // arrive.
  std::this_thread::sleep_for(300ms);
  std::lock_guard<std::mutex> guard(lock);
  ASSERT_EQ(reasons.size(), 1u);
  EXPECT_EQ(reasons[0], "the desktop portal closed the session");
  // Input after the end goes nowhere, and does not crash.
  session->NotifyPointerMotionAbsolute(1, 1);
}

}  // namespace
}  // namespace wayland
