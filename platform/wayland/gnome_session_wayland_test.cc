// The GNOME remote-desktop session against a real headless compositor.
#include "platform/wayland/gnome_session_wayland.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/wayland/remote_desktop_session.h"
#include "platform/wayland/selection_fd.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"

namespace wayland {
namespace {

using namespace std::chrono_literals;
using velmora::test::HeadlessCompositor;
using velmora::test::SavedEnvironment;

// The call counts only under the interface asked for: the third document has EnableClipboard, but
// on another interface, and must give false.
TEST(IntrospectionHasMethodTest, FindsTheSelectionCallsOnlyWhereTheServiceHasThem) {
  const std::string with = R"(<node><interface name="org.gnome.Mutter.RemoteDesktop.Session">
      <method name="Start"/><method name="EnableClipboard"><arg type="a{sv}" direction="in"/>
      </method><method name="SelectionRead"/></interface></node>)";
  const std::string without = R"(<node><interface name="org.gnome.Mutter.RemoteDesktop.Session">
      <method name="Start"/><method name="NotifyKeyboardKeycode"/></interface></node>)";
  const std::string elsewhere = R"(<node><interface name="org.example.Other">
      <method name="EnableClipboard"/></interface></node>)";
  // xml is a reference, so the three documents are named strings that outlive the table.
  const struct {
    const std::string& xml;
    bool has;
  } cases[] = {{with, true}, {without, false}, {elsewhere, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(IntrospectionHasMethod(c.xml, "org.gnome.Mutter.RemoteDesktop.Session",
                                     "EnableClipboard"),
              c.has)
        << c.xml;
  }
  EXPECT_FALSE(IntrospectionHasMethod("<node><interface", "x", "y"));
  EXPECT_FALSE(IntrospectionHasMethod("", "x", "y"));
}

// Both shapes must give the same flat list. A repeated type is kept once at its first place, so
// UTF8_STRING, text/plain, UTF8_STRING becomes UTF8_STRING, text/plain. A bare string or an array
// of numbers under the same key gives an empty list rather than a failure.
TEST(SelectionMimeTypesTest, ReadsTheOwnersTypesInEitherShape) {
  using Types = std::vector<std::string>;
  const struct {
    const char* options;  // GVariant text form
    Types types;
  } cases[] = {
      {"{'mime-types': <['text/plain', 'image/png']>}", {"text/plain", "image/png"}},
      // mutter 43 puts the array in a tuple, and may repeat a type.
      {"{'mime-types': <(['UTF8_STRING', 'text/plain', 'UTF8_STRING'],)>, "
       "'session-is-owner': <false>}",
       {"UTF8_STRING", "text/plain"}},
      {"@a{sv} {}", {}},
      {"{'mime-types': <'text/plain'>}", {}},
      {"{'mime-types': <([1, 2],)>}", {}},
  };
  for (const auto& c : cases) {
    GVariant* options = g_variant_parse(nullptr, c.options, nullptr, nullptr, nullptr);
    // A null here means the case's own text does not parse, which is told apart from a wrong
    // result of SelectionMimeTypes.
    ASSERT_TRUE(options) << c.options;
    EXPECT_EQ(SelectionMimeTypes(options), c.types) << c.options;
    g_variant_unref(options);
  }
  EXPECT_TRUE(SelectionMimeTypes(nullptr).empty());
}

// A pipe with `content` written into it, its writing end closed or not.
struct TestPipe {
  // The write happens before anybody reads, so content has to fit into the pipe's buffer or the
  // constructor would block.
  TestPipe(const std::string& content, bool close_writer) {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
    if (close_writer) CloseWriter();
  }
  ~TestPipe() {
    close(fds[0]);
    CloseWriter();
  }
  void CloseWriter() {
    // The -1 left behind makes a second call do nothing, so a test may close the writer early and
    // the destructor can still call this.
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// The bound is inclusive: "exactly" is 7 bytes and passes with 7, while "one too many" is 12 bytes
// and fails with 11. Empty content with a closed writer is an empty string, not a failure.
TEST(SelectionPipeTest, ReadsToTheEndWithinItsBoundsOnly) {
  const struct {
    std::string content;
    bool writer_closes;
    size_t max_bytes;
    std::optional<std::string> read;
  } cases[] = {
      {"clipboard text", true, 100, "clipboard text"},
      {"", true, 100, ""},
      {"exactly", true, 7, "exactly"},
      {"one too many", true, 11, std::nullopt},
      // An owner that never finishes its transfer.
      {"half", false, 100, std::nullopt},
  };
  for (const auto& c : cases) {
    TestPipe pipe(c.content, c.writer_closes);
    // Only the case whose writer stays open runs into the 200 ms; the others end at the end of
    // file or at their bound.
    EXPECT_EQ(ReadToEnd(pipe.fds[0], c.max_bytes, 200), c.read) << c.content;
  }
}

// Three endings of WriteAll: everything written while a reader drains the pipe, the reader gone,
// and the time run out.
TEST(SelectionPipeTest, WritesAllOrTellsThatTheReaderLeft) {
  TestPipe readable("", false);
  const std::string big(1 << 20, 'x');  // more than a pipe holds
  std::string read;
  // This loop ends only when read returns 0, which needs every writing end closed. CloseWriter
  // therefore comes before join below; the other way round the test would hang.
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(readable.fds[0], buffer, sizeof buffer)) > 0) read.append(buffer, n);
  });
  EXPECT_TRUE(WriteAll(readable.fds[1], big, 5000));
  readable.CloseWriter();
  reader.join();
  EXPECT_EQ(read.size(), big.size());

  // The reader went away: a failure, and no SIGPIPE ending the program.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reading end left the kernel answers a write with EPIPE and, unless that is prevented,
  // SIGPIPE, whose default action would kill the whole test program.
  close(fds[0]);
  EXPECT_FALSE(WriteAll(fds[1], big, 1000));
  close(fds[1]);
  // Nobody reads: the time runs out.
  TestPipe stuck("", false);
  // The reading end stays open inside the TestPipe, so the failure comes from the 200 ms and not
  // from a reader that left.
  EXPECT_FALSE(WriteAll(stuck.fds[1], big, 200));
}

// Either variable is enough: a non-empty display name wins even over a type of x11, and a type of
// wayland does without a display. An empty display name counts as none.
TEST(IsWaylandSessionTest, FromTheSessionVariables) {
  SavedEnvironment saved({"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  const struct {
    const char* display;
    const char* type;
    bool wayland;
  } cases[] = {{nullptr, nullptr, false}, {"wayland-0", nullptr, true},
               {nullptr, "wayland", true}, {nullptr, "x11", false},
               {"", "tty", false},         {"wayland-1", "x11", true}};
  for (const auto& c : cases) {
    // A null in the table unsets the variable, which is a different case from setting it to an
    // empty string.
    c.display ? setenv("WAYLAND_DISPLAY", c.display, 1) : unsetenv("WAYLAND_DISPLAY");
    c.type ? setenv("XDG_SESSION_TYPE", c.type, 1) : unsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(IsWaylandSession(), c.wayland)
        << (c.display ? c.display : "-") << " " << (c.type ? c.type : "-");
  }
}

class GnomeSessionTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests may take a working
  // compositor for granted.
  void SetUp() override {
    ASSERT_TRUE(compositor_.ok()) << compositor_.error();
    compositor_.UseInThisProcess();
  }
  // A query that gets no answer counts as 999, so it can pass neither for "none left" nor for the
  // single session a test expects.
  size_t SessionsLeft() {
    auto sessions = compositor_.RemoteDesktopSessions();
    return sessions ? sessions->size() : 999;
  }
  size_t ScreenCastsLeft() {
    auto sessions = compositor_.ScreenCastSessions();
    return sessions ? sessions->size() : 999;
  }

  // Declared before the compositor, so it is constructed before it and destroyed after it.
  SavedEnvironment saved_{velmora::test::HeadlessCompositor::EnvNames()};
  HeadlessCompositor compositor_;
};

TEST_F(GnomeSessionTest, DetectsGnomesServicesAndNothingOnABareBus) {
  EXPECT_EQ(DetectService(), Service::kGnomeMutter);
  // A session bus where no compositor answers, and none at all.
  compositor_.StopCompositor();
  EXPECT_EQ(DetectService(500), Service::kNone);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + compositor_.runtime_dir() + "/none").c_str(),
         1);
  EXPECT_EQ(DetectService(500), Service::kNone);
}

TEST_F(GnomeSessionTest, StartsWithTheMonitorsStreamAndStopsLeavingNothingBehind) {
  std::string error;
  auto session = CreateGnomeSession(SessionOptions{}, &error);
  ASSERT_TRUE(session) << error << compositor_.LogText();
  EXPECT_NE(session->stream().node_id, 0u);
  // This session brings no PipeWire descriptor, unlike the portal's, whose stream carries one.
  EXPECT_EQ(session->stream().pipewire_fd, -1);
  EXPECT_EQ(session->stream().width, compositor_.width());
  EXPECT_EQ(session->stream().height, compositor_.height());
  EXPECT_TRUE(session->ClipboardAvailable());
  EXPECT_EQ(SessionsLeft(), 1u);
  EXPECT_EQ(ScreenCastsLeft(), 1u);

  std::atomic<bool> closed_called{false};
  // Set before Stop, so that a report wrongly made by our own stop would be caught below.
  session->SetClosedHandler([&](const std::string&) { closed_called = true; });
  session->Stop();
  session->Stop();  // idempotent
  // The compositor is another process, so its lists are polled for up to 5 s instead of being read
  // once right after Stop.
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return SessionsLeft() == 0; }, 5s));
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return ScreenCastsLeft() == 0; }, 5s));
  // Our own stop is not the compositor ending the session.
  EXPECT_FALSE(closed_called);
  // Calls after the end do nothing (and do not crash).
  session->NotifyKeyboardKeycode(30, true);
  EXPECT_FALSE(session->SetSelection({kMimeTextUtf8}));
  EXPECT_FALSE(session->ReadSelection(kMimeTextUtf8, 100, 100));
  session.reset();

  // A second session after the first.
  auto again = CreateGnomeSession(SessionOptions{}, &error);
  ASSERT_TRUE(again) << error;
  // No Stop this time: destroying the session has to end it on the compositor's side as well.
  again.reset();
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return SessionsLeft() == 0; }, 5s));
}

// The session lives in a helper process because SIGKILL lets no destructor run there. What is left
// for the compositor to notice is that the process and its bus connection are gone.
TEST_F(GnomeSessionTest, TheCompositorDropsTheSessionOfAKilledProcess) {
  velmora::test::TempDir dir;
  velmora::test::Subprocess::Options options;
  options.argv = {velmora::test::ExecutableDir() + "/velmora_wayland_session_holder"};
  options.stdout_path = dir.File("out");
  options.stderr_path = dir.File("err");
  velmora::test::Subprocess holder(options);
  // Killing the helper before it prints "ready" could find no session yet, and the count of 0 at
  // the end would prove nothing.
  ASSERT_TRUE(velmora::test::WaitUntil(
      [&] { return velmora::test::ReadFile(dir.File("out")).find("ready") != std::string::npos; },
      10s))
      << velmora::test::ReadFile(dir.File("out")) << velmora::test::ReadFile(dir.File("err"));
  EXPECT_EQ(SessionsLeft(), 1u);
  holder.Signal(SIGKILL);
  holder.Wait(5s);
  EXPECT_TRUE(velmora::test::WaitUntil([&] { return SessionsLeft() == 0; }, 5s));
}

TEST_F(GnomeSessionTest, ReportsOnceWhenTheCompositorGoesAway) {
  std::string error;
  auto session = CreateGnomeSession(SessionOptions{}, &error);
  ASSERT_TRUE(session) << error;
  // One whose handler comes only after the end.
  auto unheard = CreateGnomeSession(SessionOptions{}, &error);
  ASSERT_TRUE(unheard) << error;
  // The handler may run on another thread than the test's, so the list is touched only under this
  // lock.
  std::mutex lock;
  std::vector<std::string> reasons;
  session->SetClosedHandler([&](const std::string& reason) {
    std::lock_guard<std::mutex> guard(lock);
    reasons.push_back(reason);
  });
  compositor_.StopCompositor();
  EXPECT_TRUE(velmora::test::WaitUntil(
      [&] {
        std::lock_guard<std::mutex> guard(lock);
        return !reasons.empty();
      },
      10s));
  // Leaves time for a second report to arrive, so that the count of exactly one below means
  // something.
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find("compositor"), std::string::npos) << reasons[0];
  }
  // Input after the end goes nowhere.
  session->NotifyPointerMotionAbsolute(1, 1);
  // A handler set afterwards hears of it at once.
  std::string late;
  // late is read right after without waiting or locking: the handler has to run before
  // SetClosedHandler returns.
  unheard->SetClosedHandler([&](const std::string& reason) { late = reason; });
  EXPECT_NE(late.find("compositor"), std::string::npos) << late;
}

TEST_F(GnomeSessionTest, FailsWithALineWhereNoCompositorAnswers) {
  compositor_.StopCompositor();
  std::string error;
  SessionOptions options;
  // Bounds the wait for a service that is not there. The error must still name the remote desktop,
  // so that the log line makes sense by itself.
  options.timeout_ms = 1000;
  EXPECT_FALSE(CreateGnomeSession(options, &error));
  EXPECT_NE(error.find("remote desktop"), std::string::npos) << error;
}

}  // namespace
}  // namespace wayland
