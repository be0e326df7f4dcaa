// The host's screen in the viewer's window, with two real velmora_session
// processes over the TLS broker: a client on the host's display draws
// numbered full-screen frames, the viewer's window on its own display is
// read back and the numbers decoded from it: with H.265 (the host told to
// put it first, as a host with a hardware H.265 encoder does), with H.264,
// and with H.265 from a display of odd size (1279 x 719, streamed as
// 1278 x 718). Then a live session's threads, and a viewer whose window
// another client destroys while pictures are being put on it.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen_capture/frame_code.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/frame_number.h"
#include "tests/support/xvfb/screenshot.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// X11 last: its macros clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using velmora::test::ReadFile;
using velmora::test::Subprocess;
using velmora::test::TempDir;
using velmora::test::WaitUntil;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kViewerTitle[] = "Velmora Session";
// The viewer's window; a host screen of this size fills it one to one and
// its frame code sits at the window's top edge.
constexpr int kWidth = 1280, kHeight = 720;

// Draws a new frame number (and a moving band) over a display's whole root
// window every 30 ms until destroyed.
class NumberedFrames {
 public:
  NumberedFrames(const std::string& display, int width, int height)
      : width_(width), height_(height), thread_([this, display] { Run(display); }) {}
  ~NumberedFrames() {
    stop_ = true;
    thread_.join();
  }
  uint32_t last() const { return last_; }

 private:
  void Run(const std::string& display) {
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    const ::Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    for (uint32_t n = 1; !stop_; ++n) {
      XSetForeground(dpy, gc, 0x204060);
      XFillRectangle(dpy, root, gc, 0, 0, width_, height_);
      XSetForeground(dpy, gc, 0xC08020);
      XFillRectangle(dpy, root, gc, static_cast<int>((n * 16) % width_), 100, 120, 500);
      for (const auto& c : screen_capture::FrameCodeCells(n, width_)) {
        XSetForeground(dpy, gc, c.white ? 0xFFFFFF : 0);
        XFillRectangle(dpy, root, gc, c.x, c.y, static_cast<unsigned>(c.size),
                       static_cast<unsigned>(c.size));
      }
      XSync(dpy, False);
      last_ = n;
      std::this_thread::sleep_for(30ms);
    }
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }

  const int width_, height_;
  std::atomic<bool> stop_{false};
  std::atomic<uint32_t> last_{0};
  std::thread thread_;
};

// The frame number shown in the viewer's window, if one can be read; the
// code's cells are laid out for the host's screen width.
struct Codec {
  const char* test_name;
  const char* name;  // as the viewer's decoder log names it
  bool disable_h265;
  bool prefer_h265;  // the host puts H.265 first
  int host_width = kWidth, host_height = kHeight;
};

class VideoIntegrationTest : public ::testing::TestWithParam<Codec>, protected velmora::test::SessionLogs {
 protected:
  VideoIntegrationTest() : SessionLogs("velmora-vi-home") {}
  void SetUp() override {
    ASSERT_TRUE(broker_.ok()) << broker_.error();
    ASSERT_TRUE(viewer_display_.ok()) << viewer_display_.error();
    ASSERT_TRUE(host_display_.ok()) << host_display_.error();
    session_id_ = "vi-" + std::to_string(velmora::test::FreePort());
  }


  std::unique_ptr<Subprocess> Start(bool viewer,
                                    std::map<std::string, std::string> extra_env = {}) {
    auto env = velmora::test::SessionEnvironment(
        broker_, home_.path(), viewer ? viewer_display_.display() : host_display_.display());
    for (const auto& [name, value] : extra_env) env[name] = value;
    if (GetParam().disable_h265) env["DISABLE_H265"] = std::string("1");
    if (GetParam().prefer_h265 && !viewer) env["VELMORA_PREFER_H265"] = std::string("1");
    const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                              remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                              remoting::EncodeBase64Url("sig");
    return velmora::test::StartSessionProgram(viewer, std::move(env), home_, session_id_, token);
  }

  velmora::test::MosquittoBroker broker_;
  velmora::test::XvfbDisplay viewer_display_;
  velmora::test::XvfbDisplay host_display_{GetParam().host_width, GetParam().host_height};
  std::string session_id_;
};

TEST_P(VideoIntegrationTest, ViewerWindowShowsTheHostsLivePictureAndTheHostHearsTheDecodeTime) {
  NumberedFrames frames(host_display_.display(), GetParam().host_width, GetParam().host_height);
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  EXPECT_TRUE(WaitFor(ViewerLog(), std::string("Creating video decoder Codec name: ") +
                                       GetParam().name))
      << Logs();

  // Screenshots of the viewer's window until it has shown a few numbers,
  // each newer than the one before.
  std::vector<uint32_t> shown;
  std::optional<velmora::test::Screenshot> last_shot;
  WaitUntil([&] {
    auto shot = velmora::test::CaptureXWindow(viewer_display_.display(), kViewerTitle);
    if (!shot) return false;
    auto number = velmora::test::ShownFrameNumber(*shot, GetParam().host_width);
    last_shot = std::move(shot);
    if (number && (shown.empty() || *number != shown.back())) shown.push_back(*number);
    return shown.size() >= 5;
  }, 60s);
  ASSERT_GE(shown.size(), 5u) << "frame numbers read: " << ::testing::PrintToString(shown)
                              << "\n" << Logs();
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_GT(shown[i], shown[i - 1]) << i;
  EXPECT_LE(shown.back(), frames.last());
  ASSERT_EQ(last_shot->width, kWidth);
  ASSERT_EQ(last_shot->height, kHeight);
  // The host's background colour, not black: the picture fills the window
  // (an odd-sized one, without its last column and row, nearly so).
  const auto background = last_shot->At(kWidth - 10, kHeight - 10);
  EXPECT_NEAR(background[0], 0x20, 24) << Logs();
  EXPECT_NEAR(background[1], 0x40, 24);
  EXPECT_NEAR(background[2], 0x60, 24);
  // The viewer decodes the picture at the even size below the host's screen.
  const std::string session = "Recreating session " + std::to_string(GetParam().host_width & ~1) +
                              "x" + std::to_string(GetParam().host_height & ~1) + ",";
  EXPECT_NE(ReadFile(ViewerLog()).find(session), std::string::npos) << Logs();
  // A failed check leaves the window's last screenshot in the working folder.
  if (HasFailure()) {
    velmora::test::WritePpm(*last_shot,
                            std::string("video_integration_") + GetParam().test_name + ".ppm");
  }

  // The viewer's decode times come back to the host as its frame interval.
  EXPECT_TRUE(WaitUntil([&] {
    return std::regex_search(ReadFile(HostLog()), std::regex("FPS limit: [0-9]+ms"));
  }, 20s)) << Logs();

  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_.display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
}

// The threads of a process that run under a real-time policy, by name.
std::vector<std::string> RealTimeThreads(pid_t pid) {
  std::vector<std::string> names;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    const std::string stat = ReadFile(task.path().string() + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After the name: the state is field 3, the policy field 41.
    std::istringstream in(stat.substr(close + 2));
    const std::vector<std::string> fields{std::istream_iterator<std::string>(in),
                                          std::istream_iterator<std::string>()};
    if (fields.size() < 39) continue;
    const int policy = std::atoi(fields[38].c_str());
    if (policy != SCHED_OTHER && policy != SCHED_BATCH && policy != SCHED_IDLE) {
      const size_t open = stat.find('(');
      names.push_back(stat.substr(open + 1, close - open - 1));
    }
  }
  return names;
}

// A session in full swing, the viewer drawing on the put path. Only the
// sound devices' own threads may run in real time, where the process may
// have such threads (as root here): WebRTC's queues, the encoders' threads,
// the input and clipboard queues are time-shared. Then another client
// destroys the viewer's window under the puts: the viewer ends as if its
// window had been closed, with its normal exit code, and so does the host.
using ViewerSessionTest = VideoIntegrationTest;

TEST_P(ViewerSessionTest, ThreadsAreTimeSharedAndAWindowDestroyedUnderThePutsEndsTheViewer) {
  NumberedFrames frames(host_display_.display(), GetParam().host_width, GetParam().host_height);
  auto host = Start(false);
  auto viewer = Start(true, {{"VELMORA_VIEWER_DRAW", "put"}});
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), "Drawing path: X ")) << Logs();
  std::vector<uint32_t> shown;
  ASSERT_TRUE(WaitUntil([&] {
    auto shot = velmora::test::CaptureXWindow(viewer_display_.display(), kViewerTitle);
    auto number = shot ? velmora::test::ShownFrameNumber(*shot, GetParam().host_width) : std::nullopt;
    if (number && (shown.empty() || *number != shown.back())) shown.push_back(*number);
    return shown.size() >= 3;
  }, 60s)) << Logs();

  // The viewer's playout thread, the host's sound recorder, and the
  // capture's sound queue ("com.velmora.session.audio_queue", its name cut
  // to its last 15 characters).
  const std::set<std::string> sound_devices = {"audio_playout", "audio_queue", "ion.audio_queue"};
  for (const auto& [role, pid] : {std::pair{"host", host->pid()}, std::pair{"viewer", viewer->pid()}}) {
    for (const std::string& name : RealTimeThreads(pid)) {
      EXPECT_TRUE(sound_devices.count(name)) << role << " thread " << name << " runs in real time";
    }
  }

  auto window = velmora::test::FindXWindow(viewer_display_.display(), kViewerTitle);
  ASSERT_TRUE(window);
  ::Display* dpy = XOpenDisplay(viewer_display_.display().c_str());
  ASSERT_NE(dpy, nullptr);
  XDestroyWindow(dpy, window->id);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_TRUE(Has(ViewerLog(), "Window destroyed by the window system")) << Logs();
  EXPECT_TRUE(Has(ViewerLog(), "Remoting destroyed")) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
}

auto CodecName = [](const auto& info) { return std::string(info.param.test_name); };
INSTANTIATE_TEST_SUITE_P(
    Codecs, VideoIntegrationTest,
    ::testing::Values(Codec{"H265", "H265", false, true}, Codec{"H264", "H264", true, false},
                      Codec{"OddSizedDisplay", "H265", false, true, kWidth - 1, kHeight - 1}),
    CodecName);
INSTANTIATE_TEST_SUITE_P(Session, ViewerSessionTest,
                         ::testing::Values(Codec{"H264", "H264", true, false}), CodecName);

}  // namespace
