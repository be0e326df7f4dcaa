// The host's sound at the viewer's speakers, end to end: a broker on
// loopback, a private PulseAudio server with a sink per side, two Xvfb
// displays, and an unattended host and a viewer as separate velmora_session
// processes. This program plays into the host's sink and records the
// monitors of both sinks.
//
//  - Clicks: short 1000 Hz bursts, each together with a white flash of a
//    window that covers the host's screen. Sound latency is the onset on the
//    viewer's sink less the onset on the host's sink; the picture's is the
//    flash on the viewer's window less the flash on the host's screen;
//    their difference is the offset of sound against picture (positive: the
//    sound comes later).
//  - Five seconds of stereo tones: the longest silence on the viewer's sink.
//
// Then the same path stage by stage in this process (sound_stages.h).
//
// Prints "<name> <value> <unit>" lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/audio/sound_stages.h"
#include "platform/pulseaudio/pulse_audio.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// X11 last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::test::kTestRate;

constexpr size_t kToneFrames = kTestRate * 5;              // the gap measure
constexpr size_t kFlashFrames = kTestRate * 200 / 1000;   // the flash stays 200 ms
constexpr size_t kBlockFrames = kTestRate / 100;

// Twenty clicks, one every 500 ms, after 500 ms of silence.
const velmora::test::ClickTrain kClicks;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// The program played into the host's sink: the clicks, then the stereo
// tones (interleaved float).
std::vector<float> Program(size_t* tones_at) {
  std::vector<float> out = kClicks.Samples();
  *tones_at = out.size() / 2;
  const auto tones = velmora::test::StereoTones(440, 1000, kToneFrames / double(kTestRate));
  out.insert(out.end(), tones.begin(), tones.end());
  out.resize(out.size() + 2 * kTestRate / 2, 0.0f);
  return out;
}

// Paints the whole host screen black or white.
class Flasher {
 public:
  explicit Flasher(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) return;
    const int screen = DefaultScreen(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(display_, screen);
    window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                            DisplayWidth(display_, screen), DisplayHeight(display_, screen), 0,
                            CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window_);
    XSync(display_, False);
  }
  ~Flasher() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  void Set(bool white) {
    const int screen = DefaultScreen(display_);
    XSetWindowBackground(display_, window_,
                         white ? WhitePixel(display_, screen) : BlackPixel(display_, screen));
    XClearWindow(display_, window_);
    XSync(display_, False);
  }

 private:
  Display* display_;
  Window window_ = 0;
};

// Watches the middle of the viewer's window and notes when it turns white.
class FlashWatcher {
 public:
  FlashWatcher(const std::string& display, const velmora::test::XWindowInfo& window)
      : display_(display),
        x_(window.x + window.width / 2),
        y_(window.y + window.height / 2),
        thread_([this] { Run(); }) {}
  ~FlashWatcher() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Clock::time_point> Onsets() {
    std::lock_guard<std::mutex> guard(lock_);
    return onsets_;
  }

 private:
  void Run() {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return;
    const Window root = DefaultRootWindow(display);
    bool white = false;
    while (!stop_) {
      XImage* image = XGetImage(display, root, x_, y_, 1, 1, AllPlanes, ZPixmap);
      if (image) {
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        const bool now_white = ((pixel >> 8) & 0xff) > 160;
        if (now_white && !white) {
          std::lock_guard<std::mutex> guard(lock_);
          onsets_.push_back(Clock::now());
        }
        white = now_white;
      }
      std::this_thread::sleep_for(1ms);
    }
    XCloseDisplay(display);
  }

  const std::string display_;
  const int x_, y_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Clock::time_point> onsets_;
  std::thread thread_;
};

}  // namespace

int main() {
  velmora::test::MosquittoBroker broker;
  velmora::test::XvfbDisplay viewer_display(1280, 720);
  velmora::test::XvfbDisplay host_display(640, 360);
  velmora::test::PulseServer pulse({"host_sink", "viewer_sink"});
  if (!broker.ok() || !viewer_display.ok() || !host_display.ok() || !pulse.ok()) {
    std::fprintf(stderr, "bench_audio: broker, displays or sound server did not start\n");
    return 1;
  }
  pulse.UseInThisProcess();
  velmora::test::TempDir home("velmora-bench-audio");
  const std::string session = "bench-" + std::to_string(velmora::test::FreePort());
  const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                            remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                            remoting::EncodeBase64Url("sig");
  auto start = [&](bool viewer) {
    velmora::test::Subprocess::Options options;
    options.argv = {velmora::test::ExecutableDir() + "/velmora_session"};
    if (viewer) options.argv.push_back("--client");
    options.env = pulse.Env(viewer ? "viewer_sink" : "");
    options.env.merge(velmora::test::SessionEnvironment(
        broker, home.path(), viewer ? viewer_display.display() : host_display.display()));
    options.stdout_path = home.File(viewer ? "viewer.out" : "host.out");
    options.stderr_path = home.File(viewer ? "viewer.err" : "host.err");
    auto p = std::make_unique<velmora::test::Subprocess>(options);
    p->WriteStdin(session + '\x1f' + token + '\x1f' + "app" + '\x1f');
    p->CloseStdin();
    return p;
  };
  Flasher flasher(host_display.display());
  if (!flasher.ok()) {
    std::fprintf(stderr, "bench_audio: no host display\n");
    return 1;
  }
  auto host = start(false);
  auto viewer = start(true);
  const std::string root = velmora::test::SessionStorage(home.path());
  auto logged = [&](const std::string& log, const char* text) {
    return std::filesystem::exists(log) &&
           velmora::test::ReadFile(log).find(text) != std::string::npos;
  };
  if (!velmora::test::WaitUntil([&] {
        return logged(root + "/host_log.log", "System sound capture started") &&
               logged(root + "/client_log.log", "Sound playout started") &&
               logged(root + "/client_log.log", "Viewer input ready");
      }, 60s)) {
    std::fprintf(stderr, "bench_audio: the session did not connect with sound\n");
    return 1;
  }
  auto window = velmora::test::FindXWindow(viewer_display.display(), "Velmora Session");
  if (!window) {
    std::fprintf(stderr, "bench_audio: no viewer window\n");
    return 1;
  }
  // Let the first pictures and the jitter buffer settle.
  std::this_thread::sleep_for(3s);

  velmora::test::MonitorCapture host_sink("host_sink");
  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  FlashWatcher watcher(viewer_display.display(), *window);
  std::this_thread::sleep_for(300ms);

  size_t tones_at = 0;
  const std::vector<float> program = Program(&tones_at);
  std::string error;
  auto stream = pulseaudio::OpenPlaybackStream("bench", kTestRate, 2, 20, &error);
  if (!stream) {
    std::fprintf(stderr, "bench_audio: no playback stream: %s\n", error.c_str());
    return 1;
  }
  // Each click's flash goes up when its first block is handed to the server,
  // at the moment noted, and down a little later.
  std::vector<Clock::time_point> flashes;
  std::vector<int16_t> block(kBlockFrames * 2);
  for (size_t frame = 0; frame < program.size() / 2; frame += kBlockFrames) {
    for (size_t i = 0; i < block.size(); ++i) {
      const size_t at = 2 * frame + i;
      block[i] = at < program.size() ? static_cast<int16_t>(std::lrint(program[at] * 32767)) : 0;
    }
    if (!stream->Write(block.data(), kBlockFrames)) {
      std::fprintf(stderr, "bench_audio: playback failed\n");
      return 1;
    }
    if (frame >= kClicks.lead && frame < tones_at) {
      const size_t in_period = (frame - kClicks.lead) % kClicks.period;
      if (in_period == 0) {
        flasher.Set(true);
        flashes.push_back(Clock::now());
      } else if (in_period == kFlashFrames) {
        flasher.Set(false);
      }
    }
  }
  std::this_thread::sleep_for(500ms);
  host_sink.Stop();
  viewer_sink.Stop();
  const auto host_recorded = host_sink.Samples();
  const auto viewer_recorded = viewer_sink.Samples();
  const auto viewer_flashes = watcher.Onsets();
  viewer->Stop();
  host->Stop();

  // Clicks, matched in order: the host's onsets, and the viewer's that
  // follow each within the click period.
  const auto clicks = velmora::test::ClickLatencies(host_sink, host_recorded, viewer_sink,
                                                    viewer_recorded, kClicks);
  std::vector<double> latency, av_offset, picture;
  for (size_t i = 0; i < clicks.size(); ++i) {
    if (!clicks[i].ms) continue;
    const double sound_ms = *clicks[i].ms;
    latency.push_back(sound_ms);
    if (i < flashes.size()) {
      const auto shown = std::find_if(viewer_flashes.begin(), viewer_flashes.end(),
                                      [&](Clock::time_point t) { return t > flashes[i]; });
      if (shown != viewer_flashes.end() && *shown - flashes[i] < 400ms) {
        // Sound against picture, each from its own emission on the host.
        picture.push_back(Ms(*shown - flashes[i]));
        av_offset.push_back(sound_ms - picture.back());
      }
    }
  }

  // The tones: from their onset on the viewer's sink, five seconds.
  const auto viewer_clicks = velmora::test::ClickOnsets(viewer_recorded, kClicks);
  const size_t last_click = viewer_clicks.empty() ? 0 : viewer_clicks.back();
  const size_t tone_onset = velmora::test::FirstSoundFrame(
      viewer_recorded, 0, last_click + kClicks.period / 2);
  const double gap =
      velmora::test::LongestGapMs(viewer_recorded, tone_onset, kToneFrames - kTestRate / 10);

  std::printf("audio_latency_ms_p50 %.1f ms\n", Percentile(latency, 0.5));
  std::printf("audio_latency_ms_p90 %.1f ms\n", Percentile(latency, 0.9));
  std::printf("audio_gap_ms_max %.1f ms\n", gap);
  std::printf("av_offset_ms %.1f ms\n", Percentile(av_offset, 0.5));
  std::printf("picture_latency_ms_p50 %.1f ms\n", Percentile(picture, 0.5));
  std::printf("audio_clicks_matched %zu count\n", latency.size());
  std::printf("av_flashes_matched %zu count\n", av_offset.size());
  // What else ran meanwhile: figures taken on a busy machine are noisy.
  double load = NAN;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = NAN;
    std::fclose(f);
  }
  std::printf("machine_load_1m %.2f load\n", load);
  std::fflush(stdout);
  // The same path stage by stage, in this process.
  const bool stages = velmora::bench::RunSoundStages("host_sink", "viewer_sink");
  return latency.empty() || !stages ? 1 : 0;
}
