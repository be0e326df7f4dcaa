// Glass to glass: from a picture appearing on the host's screen to the same
// picture on the viewer's screen, with two real velmora_session processes
// over a TLS broker on loopback. A painter draws on the host's 1920x1080
// Xvfb a moving band and the current clock as a frame code (pairs of black
// and white cells along the top edge, readable after lossy coding and
// scaling); a reader grabs the viewer's window (its code strip, with XShm)
// as fast as it can and decodes the clock of every new picture. The same
// reader on the host's own screen gives the measuring floor. Once with
// H.265 and once with H.264 (DISABLE_H265).
//
// Prints "<codec>_<name> <value> <unit>" lines: g2g_1080p_ms_p50/p95/p99,
// g2g_decoded_fps (new pictures a second on the viewer's screen),
// first_frame_ms (viewer start to its first picture on screen),
// g2g_floor_ms_p50 and g2g_samples.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screencapturekit/frame_code.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// X11 last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr uint32_t kCodeMask = (1u << screencapturekit::kFrameCodeBits) - 1;
constexpr auto kWarmUp = 3s;
constexpr auto kMeasure = 15s;
constexpr auto kFloorMeasure = 5s;

const Clock::time_point g_start = Clock::now();

// The clock as a code: tenths of a millisecond since the bench started,
// in the code's 24 bits (wraps after 27 minutes).
uint32_t CodeNow() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                   Clock::now() - g_start)
                                   .count() /
                               100) &
         kCodeMask;
}
// Milliseconds from the code's time to now.
double AgeMs(uint32_t code) { return ((CodeNow() - code) & kCodeMask) / 10.0; }

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// Redraws the host's screen every 2 ms: a band that moves, and the clock.
class ClockPainter {
 public:
  explicit ClockPainter(const std::string& display) : thread_([this, display] { Run(display); }) {}
  ~ClockPainter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(const std::string& display) {
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    const ::Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    XSetForeground(dpy, gc, 0x304050);
    XFillRectangle(dpy, root, gc, 0, 0, kWidth, kHeight);
    int band = 0;
    while (!stop_) {
      XSetForeground(dpy, gc, 0x304050);
      XFillRectangle(dpy, root, gc, band, 60, 160, kHeight - 60);
      band = (band + 8) % (kWidth - 160);
      XSetForeground(dpy, gc, 0xE0A040 ^ static_cast<unsigned>(band));
      XFillRectangle(dpy, root, gc, band, 60, 160, kHeight - 60);
      for (const auto& c : screencapturekit::FrameCodeCells(CodeNow(), kWidth)) {
        XSetForeground(dpy, gc, c.white ? 0xFFFFFF : 0);
        XFillRectangle(dpy, root, gc, c.x, c.y, static_cast<unsigned>(c.size),
                       static_cast<unsigned>(c.size));
      }
      XSync(dpy, False);
      std::this_thread::sleep_for(2ms);
    }
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Reads the code strip at the top of a screen rectangle with XShm.
class CodeReader {
 public:
  CodeReader(const std::string& display, int x, int y, int width) : x_(x), y_(y), width_(width) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_ || !XShmQueryExtension(dpy_)) return;
    height_ = std::max(4, width / 64);  // one row of cells
    const int s = DefaultScreen(dpy_);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, s), static_cast<unsigned>(DefaultDepth(dpy_, s)),
                             ZPixmap, nullptr, &info_, static_cast<unsigned>(width_),
                             static_cast<unsigned>(height_));
    if (!image_) return;
    info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * height_,
                         IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    shmctl(info_.shmid, IPC_RMID, nullptr);
    XShmAttach(dpy_, &info_);
    XSync(dpy_, False);
    luma_.resize(static_cast<size_t>(width_) * height_);
  }
  ~CodeReader() {
    if (image_) {
      XShmDetach(dpy_, &info_);
      shmdt(info_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
    }
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return image_ != nullptr; }

  std::optional<uint32_t> Read() {
    if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, x_, y_, AllPlanes)) return std::nullopt;
    for (int row = 0; row < height_; ++row) {
      const auto* in = reinterpret_cast<const uint8_t*>(image_->data) +
                       static_cast<size_t>(row) * image_->bytes_per_line;
      uint8_t* out = &luma_[static_cast<size_t>(row) * width_];
      for (int col = 0; col < width_; ++col, in += 4) {  // B, G, R, X
        out[col] = static_cast<uint8_t>((19 * in[0] + 183 * in[1] + 54 * in[2]) >> 8);
      }
    }
    return screencapturekit::ReadFrameCode(luma_.data(), static_cast<size_t>(width_), width_,
                                           height_);
  }

 private:
  ::Display* dpy_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
  int x_, y_, width_, height_ = 0;
  std::vector<uint8_t> luma_;
};

struct Figures {
  std::vector<double> ms;  // age of each new picture when first seen
  double seconds = 0;
};

// Reads for `period` and keeps the age of every new picture.
Figures Measure(CodeReader& reader, Clock::duration period) {
  Figures f;
  std::optional<uint32_t> last;
  const auto start = Clock::now();
  while (Clock::now() - start < period) {
    auto code = reader.Read();
    if (!code || code == last) continue;
    // A code older than the last one is a damaged read, not a new picture.
    if (last && ((*code - *last) & kCodeMask) > (kCodeMask / 2)) continue;
    f.ms.push_back(AgeMs(*code));
    last = code;
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

void Print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

bool RunCodec(const std::string& prefix, bool disable_h265, const velmora::test::MosquittoBroker& broker,
              const velmora::test::XvfbDisplay& host_display,
              const velmora::test::XvfbDisplay& viewer_display) {
  velmora::test::TempDir home("velmora-bench-g2g");
  const std::string session = "g2g-" + std::to_string(velmora::test::FreePort());
  const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                            remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                            remoting::EncodeBase64Url("sig");
  auto start = [&](bool viewer) {
    velmora::test::Subprocess::Options options;
    options.argv = {velmora::test::ExecutableDir() + "/velmora_session"};
    if (viewer) options.argv.push_back("--client");
    options.env = velmora::test::SessionEnvironment(
        broker, home.path(), viewer ? viewer_display.display() : host_display.display());
    if (disable_h265) options.env["DISABLE_H265"] = std::string("1");
    options.stdout_path = home.File(viewer ? "viewer.out" : "host.out");
    options.stderr_path = home.File(viewer ? "viewer.err" : "host.err");
    auto p = std::make_unique<velmora::test::Subprocess>(options);
    p->WriteStdin(session + '\x1f' + token + '\x1f' + "app" + '\x1f');
    p->CloseStdin();
    return p;
  };
  const std::string root = velmora::test::SessionStorage(home.path());
  auto logged = [&](const std::string& log, const std::string& text) {
    return std::filesystem::exists(log) &&
           velmora::test::ReadFile(log).find(text) != std::string::npos;
  };

  auto host = start(false);
  if (!velmora::test::WaitUntil(
          [&] { return logged(root + "/host_log.log", "Signaling channel subscribed"); }, 30s)) {
    std::fprintf(stderr, "%s: the host did not start\n", prefix.c_str());
    return false;
  }
  const auto viewer_started = Clock::now();
  auto viewer = start(true);
  std::optional<velmora::test::XWindowInfo> window;
  if (!velmora::test::WaitUntil([&] {
        window = velmora::test::FindXWindow(viewer_display.display(), "Velmora Session");
        return window && window->mapped;
      }, 30s)) {
    std::fprintf(stderr, "%s: no viewer window\n", prefix.c_str());
    return false;
  }
  CodeReader viewer_reader(viewer_display.display(), window->x, window->y, window->width);
  CodeReader host_reader(host_display.display(), 0, 0, kWidth);
  if (!viewer_reader.ok() || !host_reader.ok()) {
    std::fprintf(stderr, "%s: no shared-memory read of the screens\n", prefix.c_str());
    return false;
  }
  bool shown = false;
  while (!shown && Clock::now() - viewer_started < 60s) shown = viewer_reader.Read().has_value();
  if (!shown) {
    std::fprintf(stderr, "%s: no readable picture in the viewer's window\n", prefix.c_str());
    Print(prefix + "_g2g_samples", 0, "count");
    return false;
  }
  Print(prefix + "_first_frame_ms",
        std::chrono::duration<double, std::milli>(Clock::now() - viewer_started).count(), "ms");

  Measure(viewer_reader, kWarmUp);
  const Figures g2g = Measure(viewer_reader, kMeasure);
  const Figures floor = Measure(host_reader, kFloorMeasure);
  Print(prefix + "_g2g_1080p_ms_p50", Percentile(g2g.ms, 0.50), "ms");
  Print(prefix + "_g2g_1080p_ms_p95", Percentile(g2g.ms, 0.95), "ms");
  Print(prefix + "_g2g_1080p_ms_p99", Percentile(g2g.ms, 0.99), "ms");
  Print(prefix + "_g2g_decoded_fps", g2g.seconds > 0 ? g2g.ms.size() / g2g.seconds : 0, "fps");
  Print(prefix + "_g2g_floor_ms_p50", Percentile(floor.ms, 0.50), "ms");
  Print(prefix + "_g2g_samples", static_cast<double>(g2g.ms.size()), "count");
  if (g2g.ms.empty()) {
    std::fprintf(stderr, "%s: no readable picture after the first\n", prefix.c_str());
  }
  viewer->Stop();
  host->Stop();
  return !g2g.ms.empty();
}

}  // namespace

int main() {
  velmora::test::MosquittoBroker broker;
  velmora::test::XvfbDisplay host_display(kWidth, kHeight);
  velmora::test::XvfbDisplay viewer_display(kWidth, kHeight);
  if (!broker.ok() || !host_display.ok() || !viewer_display.ok()) {
    std::fprintf(stderr, "glass_to_glass: broker or displays did not start\n");
    return 1;
  }
  ClockPainter painter(host_display.display());
  // A codec without figures says so on stderr (and as 0 samples); the bench
  // fails only when neither gave any, so the benchmarks after it still run.
  const bool h265 = RunCodec("h265", false, broker, host_display, viewer_display);
  const bool h264 = RunCodec("h264", true, broker, host_display, viewer_display);
  return h265 || h264 ? 0 : 1;
}
