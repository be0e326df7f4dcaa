// A session behind a narrow link: two real velmora_session processes over
// the TLS broker, with the loopback of a network namespace of their own
// shaped to 1 Mbit/s (a token bucket with half a second of queue, as a slow
// uplink has). The host's display shows numbered full-motion frames; the
// viewer's window is read back, and each number read is dated against the
// moment it was drawn: glass to glass. The link carries less than the
// encodings' minimum, so the host must send fewer and smaller pictures, and
// nothing the link has no room for, rather than fill the queue.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
using Clock = std::chrono::steady_clock;
using velmora::test::Subprocess;
using velmora::test::WaitUntil;
using velmora::test::RunCommand;

constexpr char kConnected[] = "Connection state changed: connected";
constexpr char kViewerTitle[] = "Velmora Session";
constexpr int kWidth = 1280, kHeight = 720;
constexpr int kCodeBand = kHeight / 8;
constexpr char kInNarrowLink[] = "VELMORA_TEST_IN_NARROW_LINK";

// 1 Mbit/s with up to half a second queued; loopback's MTU brought down to
// Ethernet's, so that the broker's TCP segments fit the bucket.
const std::vector<std::vector<std::string>> kShaping = {
    {"ip", "link", "set", "lo", "up"},
    {"ip", "link", "set", "lo", "mtu", "1500"},
    {"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "1mbit", "burst", "8kb", "latency",
     "500ms"},
};

// Draws a new frame number over a band at the top, and below it moving
// stripes on a changing ground (every macroblock there changes every
// frame), 60 times a second, and keeps when each number went up.
class FullMotionFrames {
 public:
  explicit FullMotionFrames(const std::string& display)
      : thread_([this, display] { Run(display); }) {}
  ~FullMotionFrames() {
    stop_ = true;
    thread_.join();
  }
  std::optional<Clock::time_point> DrawnAt(uint32_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = drawn_.find(n);
    if (it == drawn_.end()) return std::nullopt;
    return it->second;
  }

 private:
  void Run(const std::string& display) {
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    const ::Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    auto next = Clock::now();
    for (uint32_t n = 1; !stop_; ++n) {
      // The code's band stays plain, so that the number can be read from a
      // picture as coarse as the link allows.
      XSetForeground(dpy, gc, 0x404040);
      XFillRectangle(dpy, root, gc, 0, 0, kWidth, kCodeBand);
      XSetForeground(dpy, gc, 0x203040 + (n % 32) * 0x030201);
      XFillRectangle(dpy, root, gc, 0, kCodeBand, kWidth, kHeight - kCodeBand);
      XSetForeground(dpy, gc, 0xC08020);
      for (int x = -64; x < kWidth; x += 64) {
        XFillRectangle(dpy, root, gc, x + static_cast<int>((n * 6) % 64), kCodeBand, 24,
                       kHeight - kCodeBand);
      }
      for (const auto& c : screen_capture::FrameCodeCells(n, kWidth)) {
        XSetForeground(dpy, gc, c.white ? 0xFFFFFF : 0);
        XFillRectangle(dpy, root, gc, c.x, c.y, static_cast<unsigned>(c.size),
                       static_cast<unsigned>(c.size));
      }
      XSync(dpy, False);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        drawn_[n] = Clock::now();
      }
      next += 16667us;
      std::this_thread::sleep_until(next);
      if (Clock::now() > next + 100ms) next = Clock::now();  // a stalled machine: no catching up
    }
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }

  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<uint32_t, Clock::time_point> drawn_;
  std::thread thread_;
};

// A new number seen in the viewer's window: when, and how long after it was
// drawn on the host's screen.
struct Sighting {
  Clock::time_point at;
  uint32_t number;
  Clock::duration delay;
};

class NarrowLinkIntegrationTest : public ::testing::Test, protected velmora::test::SessionLogs {
 protected:
  NarrowLinkIntegrationTest() : SessionLogs("velmora-nl-home") {}

  std::unique_ptr<Subprocess> Start(bool viewer) {
    const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                              remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                              remoting::EncodeBase64Url("sig");
    return velmora::test::StartSessionProgram(
        viewer,
        velmora::test::SessionEnvironment(
            *broker_, home_.path(), viewer ? viewer_display_->display() : host_display_->display()),
        home_, session_id_, token);
  }

  // Reads the viewer's window until `until`, noting each new number.
  void Watch(FullMotionFrames* frames, Clock::time_point until, std::vector<Sighting>* seen) {
    std::optional<uint32_t> last;
    while (Clock::now() < until) {
      // The window is read after this moment: the picture it shows was on
      // the glass by then or later, so the delay is never overstated.
      const auto at = Clock::now();
      auto shot = velmora::test::CaptureXWindow(viewer_display_->display(), kViewerTitle);
      if (!shot) continue;
      const auto number = velmora::test::ShownFrameNumber(*shot, kWidth);
      last_shot_ = std::move(*shot);
      if (!number || number == last) continue;
      last = number;
      if (const auto drawn = frames->DrawnAt(*number)) {
        seen->push_back({at, *number, at - *drawn});
      }
    }
  }

  std::optional<velmora::test::Screenshot> last_shot_;
  std::optional<velmora::test::MosquittoBroker> broker_;
  std::optional<velmora::test::XvfbDisplay> viewer_display_;
  std::optional<velmora::test::XvfbDisplay> host_display_;
  std::string session_id_ = "nl-" + std::to_string(velmora::test::FreePort());
};

TEST_F(NarrowLinkIntegrationTest, BehindAOneMegabitLinkTheDelayStaysLowAndPicturesKeepComing) {
  if (!std::getenv(kInNarrowLink)) {
    // Everything runs again in a network namespace of its own, whose
    // loopback only this test uses.
    std::vector<std::string> probe = {"unshare", "-n", "sh", "-c",
                                      "ip link set lo up && exec \"$@\"", "probe"};
    probe.insert(probe.end(), kShaping.back().begin(), kShaping.back().end());
    if (RunCommand(probe) != 0) {
      GTEST_SKIP() << "no private network namespace or no token-bucket qdisc here";
    }
    const std::string self = velmora::test::ExecutableDir() + "/narrow_link_integration_test";
    EXPECT_EQ(RunCommand({"unshare", "-n", self,
                          "--gtest_filter=NarrowLinkIntegrationTest."
                          "BehindAOneMegabitLinkTheDelayStaysLowAndPicturesKeepComing"},
                         {std::string(kInNarrowLink) + "=1"}),
              0);
    return;
  }
  for (const auto& command : kShaping) ASSERT_EQ(RunCommand(command), 0) << command.back();
  broker_.emplace();
  viewer_display_.emplace();
  host_display_.emplace(kWidth, kHeight);
  ASSERT_TRUE(broker_->ok()) << broker_->error();
  ASSERT_TRUE(viewer_display_->ok()) << viewer_display_->error();
  ASSERT_TRUE(host_display_->ok()) << host_display_->error();

  FullMotionFrames frames(host_display_->display());
  auto host = Start(false);
  auto viewer = Start(true);
  ASSERT_TRUE(WaitFor(HostLog(), kConnected, 60s)) << Logs();
  ASSERT_TRUE(WaitFor(ViewerLog(), kConnected, 60s)) << Logs();

  // The first picture, then 10 s for the estimate to find the link (its
  // first probes overshoot and fill the queue for a moment).
  std::vector<Sighting> seen;
  ASSERT_TRUE(WaitUntil([&] {
    Watch(&frames, Clock::now() + 200ms, &seen);
    return !seen.empty();
  }, 60s)) << "no picture arrived\n" << Logs();
  Watch(&frames, Clock::now() + 10s, &seen);
  seen.clear();

  // Then 15 s of pictures.
  const auto begin = Clock::now();
  Watch(&frames, begin + 15s, &seen);
  const auto end = Clock::now();

  std::vector<double> delays_ms;
  for (const auto& s : seen) {
    delays_ms.push_back(std::chrono::duration<double, std::milli>(s.delay).count());
  }
  std::sort(delays_ms.begin(), delays_ms.end());
  ASSERT_FALSE(delays_ms.empty()) << Logs();
  const auto percentile = [&](double p) {
    return delays_ms[std::min(delays_ms.size() - 1, static_cast<size_t>(p * delays_ms.size()))];
  };
  std::printf("behind 1 Mbit/s: %zu new pictures in %.1f s, delay p50 %.0f ms, p95 %.0f ms, "
              "max %.0f ms\n",
              seen.size(), std::chrono::duration<double>(end - begin).count(), percentile(0.5),
              percentile(0.95), delays_ms.back());
  // Pictures keep coming: no second without a new one.
  Clock::time_point previous = begin;
  for (const auto& s : seen) {
    EXPECT_LE(s.at - previous, 1s) << "no new picture for a second before #" << s.number;
    previous = s.at;
  }
  EXPECT_LE(end - previous, 1s);
  EXPECT_GE(seen.size(), 3u * 15) << "fewer than three new pictures a second";
  // And they are not late: the delay stays bounded instead of growing with
  // a queue on the link (a read of the window that found one on a loaded
  // machine may come late itself, hence the percentile).
  EXPECT_LT(percentile(0.95), 300.0) << Logs();
  EXPECT_TRUE(Has(HostLog(), "fewer pictures go")) << "the link was never below the minimum";
  // A failed check leaves the window's last screenshot in the working folder.
  if (HasFailure()) {
    std::printf("%s\n", Logs().c_str());
    if (last_shot_) velmora::test::WritePpm(*last_shot_, "narrow_link_integration.ppm");
  }

  ASSERT_TRUE(velmora::test::CloseXWindow(viewer_display_->display(), kViewerTitle));
  EXPECT_EQ(viewer->Wait(15s), std::optional<int>(0)) << Logs();
  EXPECT_EQ(host->Wait(60s), std::optional<int>(0)) << Logs();
}

}  // namespace
