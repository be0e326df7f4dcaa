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
// It also notes the host sink's configured latency with a program playing,
// before the session and during it.
//
// Then the session again, in a network namespace of its own in which
// nftables drops 2 % of the UDP datagrams at random (the media; the
// broker's TCP passes), with the same figures suffixed "_udp_loss_2pct" and
// the change of the clicks' delay from the first five to the last five.
// Run as root (the namespace); "--udp-loss <percent>" is that run itself.
//
// Then the session again on the sound servers and sinks users have, each
// its own run ("--case <name>", figures suffixed "_<name>"): fixed_sink,
// the viewer on a pipe sink that takes 21 ms at a time (a sink with a
// latency of its own); pipewire, both on PipeWire's PulseAudio server;
// pipewire_quantum_1024, the same with PipeWire's graph forced to 1024
// frames a cycle (as virtual machines run it); player_200ms and player_2s,
// the program on the host asking that latency of a host sink that nothing
// else keeps short; viewer_stalls, the viewer process stopped twice for
// 100 ms (SIGSTOP) 4 s and 5.5 s into the clicks. Every run gives the p50
// of the clicks of its first and of its last five seconds
// (audio_latency_ms_p50_first_5s, _last_5s): after a stall, the last
// seconds' p50 is where the delay came back to.
// With VELMORA_BENCH_MOVING_PICTURE=1 in the environment, the top third of
// the host's screen changes every frame (noise at 60 Hz) throughout, so that
// the host encodes a moving picture while it records the sound.
//
// While the sound plays, a thread on each processor notes how long the
// processor was kept from it (machine_longest_stall_ms): a run with a stall
// of tens of ms has gaps and delays that are the machine's.
// machine_stolen_ms is the time the hypervisor under a virtual machine kept
// its processors from running meanwhile, summed over them: a run where it
// is large was not on an idle machine, whatever this machine's own load.
//
// Prints "<name> <value> <unit>" lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>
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

// Forty clicks, one every 500 ms, after 500 ms of silence: 20 s, long
// enough for the delay to come back down within the run after what held
// it up early on (the viewer's buffer and jitter margin return within a few
// seconds of clean playing).
const velmora::test::ClickTrain kClicks = [] {
  velmora::test::ClickTrain train;
  train.count = 40;
  return train;
}();
// The clicks of the first and the last five seconds.
constexpr size_t kClicksIn5s = 10;
// In the viewer_stalls case the viewer is stopped (every thread of it) for
// 100 ms at these clicks: 4 s and 5.5 s in.
constexpr size_t kStallAtClicks[] = {8, 11};
constexpr auto kStallLength = std::chrono::milliseconds(100);

// The processor's model, as lscpu names it ("model name" of /proc/cpuinfo).
std::string CpuModel() {
  const std::string info = velmora::test::ReadFile("/proc/cpuinfo");
  const size_t at = info.find("model name");
  if (at == std::string::npos) return "unknown";
  const size_t colon = info.find(':', at);
  const size_t end = info.find('\n', at);
  if (colon == std::string::npos || end == std::string::npos || colon > end) return "unknown";
  std::string model = info.substr(colon + 1, end - colon - 1);
  model.erase(0, model.find_first_not_of(' '));
  return model;
}

// The time, in ms summed over the processors, that the machine under this
// one (a hypervisor) has kept them from running so far: the "steal" column
// of /proc/stat. NAN where the system does not say.
double StolenMs() {
  const std::string stat = velmora::test::ReadFile("/proc/stat");
  unsigned long long user, nice, system, idle, iowait, irq, softirq, steal;
  if (std::sscanf(stat.c_str(), "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice,
                  &system, &idle, &iowait, &irq, &softirq, &steal) != 8) {
    return NAN;
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  return ticks > 0 ? static_cast<double>(steal) * 1000.0 / static_cast<double>(ticks) : NAN;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The configured latency, in microseconds, of `sink` as the server reports
// it ("Latency: N usec, configured M usec"); -1 when not found.
long SinkConfiguredLatencyUs(const velmora::test::PulseServer& pulse, const std::string& sink) {
  const std::string text = pulse.Pactl({"list", "sinks"});
  const size_t named = text.find("Name: " + sink + "\n");
  if (named == std::string::npos) return -1;
  const size_t line = text.find("Latency:", named);
  const size_t configured = line == std::string::npos ? line : text.find("configured ", line);
  if (configured == std::string::npos) return -1;
  return std::strtol(text.c_str() + configured + 11, nullptr, 10);
}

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

// Paints noise over the top third of the host's screen at 60 Hz, above the
// flash, away from the middle that the flash watcher reads.
class NoisePainter {
 public:
  explicit NoisePainter(const std::string& display)
      : display_(display), thread_([this] { Run(); }) {}
  ~NoisePainter() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    Display* display = XOpenDisplay(display_.c_str());
    if (!display) return;
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen) / 3;
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window window = XCreateWindow(display, RootWindow(display, screen), 0, 0, width, height,
                                        0, CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect, &attributes);
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
    uint32_t state = 12345;
    auto next = Clock::now();
    while (!stop_ && image) {
      for (auto& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p = state >> 8;
      }
      XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
      XSync(display, False);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
    if (image) {
      image->data = nullptr;  // the pixels are the vector's
      XDestroyImage(image);
    }
    XFreeGC(display, gc);
    XCloseDisplay(display);
  }

  const std::string display_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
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

int main(int argc, char** argv) {
  // With "--udp-loss <percent>": the lossy run, inside its own namespace.
  double loss_percent = 0;
  if (argc == 3 && std::string(argv[1]) == "--udp-loss") loss_percent = std::atof(argv[2]);
  std::string suffix =
      loss_percent > 0 ? "_udp_loss_" + std::to_string(static_cast<int>(loss_percent)) + "pct" : "";
  // With "--case <name>": a run on another server, sink or player.
  std::string server_case;
  if (argc == 3 && std::string(argv[1]) == "--case") server_case = argv[2];
  velmora::test::PulseServer::Options server_options;
  uint32_t player_ms = 20;
  if (server_case == "fixed_sink") {
    server_options.fixed_latency_sinks = {"viewer_sink"};
  } else if (server_case == "pipewire" || server_case == "pipewire_quantum_1024") {
    server_options.kind = velmora::test::PulseServer::Kind::kPipeWire;
  } else if (server_case == "player_200ms" || server_case == "player_2s") {
    player_ms = server_case == "player_2s" ? 2000 : 200;
    server_options.sinks_without_keeper = {"host_sink"};
  } else if (!server_case.empty() && server_case != "null_sinks" &&
             server_case != "viewer_stalls") {
    std::fprintf(stderr, "bench_audio: no case %s\n", server_case.c_str());
    return 1;
  }
  // "null_sinks" is the first run alone, under its own names.
  if (!server_case.empty() && server_case != "null_sinks") suffix = "_" + server_case;
  velmora::test::MosquittoBroker broker;
  velmora::test::XvfbDisplay viewer_display(1280, 720);
  velmora::test::XvfbDisplay host_display(640, 360);
  velmora::test::PulseServer pulse({"host_sink", "viewer_sink"}, server_options);
  if (!broker.ok() || !viewer_display.ok() || !host_display.ok() || !pulse.ok()) {
    std::fprintf(stderr, "bench_audio: broker, displays or sound server did not start\n");
    return 1;
  }
  pulse.UseInThisProcess();
  if (server_case == "pipewire_quantum_1024" && !velmora::test::ForcePipeWireQuantum(pulse, 1024)) {
    std::fprintf(stderr, "bench_audio: PipeWire's quantum could not be forced\n");
    return 1;
  }
  long sink_latency_before_us = -1;
  {
    // A program playing on the host, before any session.
    std::string error;
    auto probe = pulseaudio::OpenPlaybackStream("probe", kTestRate, 2, 20, &error);
    const std::vector<int16_t> silence(kBlockFrames * 2 * 20, 0);
    if (probe && probe->Write(silence.data(), kBlockFrames * 20)) {
      sink_latency_before_us = SinkConfiguredLatencyUs(pulse, "host_sink");
    }
  }
  velmora::test::TempDir home("velmora-bench-audio");
  const std::string session = "bench-" + std::to_string(velmora::test::FreePort());
  const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                            remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                            remoting::EncodeBase64Url("sig");
  auto start = [&](bool viewer) {
    auto env = pulse.Env(viewer ? "viewer_sink" : "");
    env.merge(velmora::test::SessionEnvironment(
        broker, home.path(), viewer ? viewer_display.display() : host_display.display()));
    return velmora::test::StartSessionProgram(viewer, std::move(env), home, session, token);
  };
  Flasher flasher(host_display.display());
  if (!flasher.ok()) {
    std::fprintf(stderr, "bench_audio: no host display\n");
    return 1;
  }
  std::optional<NoisePainter> noise;
  if (const char* moving = std::getenv("VELMORA_BENCH_MOVING_PICTURE"); moving && *moving == '1') {
    noise.emplace(host_display.display());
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

  std::optional<velmora::test::ProcessorHoldWatch> stalls;
  stalls.emplace();
  const double stolen_before_ms = StolenMs();
  velmora::test::MonitorCapture host_sink("host_sink");
  velmora::test::MonitorCapture viewer_sink("viewer_sink");
  FlashWatcher watcher(viewer_display.display(), *window);
  std::this_thread::sleep_for(300ms);

  size_t tones_at = 0;
  const std::vector<float> program = Program(&tones_at);
  std::string error;
  auto stream = pulseaudio::OpenPlaybackStream("bench", kTestRate, 2, player_ms, &error);
  if (!stream) {
    std::fprintf(stderr, "bench_audio: no playback stream: %s\n", error.c_str());
    return 1;
  }
  // Each click's flash goes up when its first block is handed to the server,
  // at the moment noted, and down a little later.
  std::vector<Clock::time_point> flashes;
  std::vector<std::thread> stallers;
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
        const size_t click = (frame - kClicks.lead) / kClicks.period;
        if (server_case == "viewer_stalls" &&
            std::find(std::begin(kStallAtClicks), std::end(kStallAtClicks), click) !=
                std::end(kStallAtClicks)) {
          // Off the writer's thread, so that the host's sound goes on.
          stallers.emplace_back([&viewer] {
            viewer->Signal(SIGSTOP);
            std::this_thread::sleep_for(kStallLength);
            viewer->Signal(SIGCONT);
          });
        }
      } else if (in_period == kFlashFrames) {
        flasher.Set(false);
      }
    }
  }
  for (auto& staller : stallers) staller.join();
  const long sink_latency_during_us = SinkConfiguredLatencyUs(pulse, "host_sink");
  std::this_thread::sleep_for(500ms);
  host_sink.Stop();
  viewer_sink.Stop();
  const auto host_recorded = host_sink.Samples();
  const auto viewer_recorded = viewer_sink.Samples();
  const auto viewer_flashes = watcher.Onsets();
  const double longest_stall_ms = stalls->longest_ms();
  const double stolen_ms = StolenMs() - stolen_before_ms;
  const int stalls_over_10ms = stalls->over_10ms();
  stalls.reset();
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

  // The tones: from their onset on the viewer's sink, five seconds. The
  // onset is the first sound that lasts longer than a click (a click the
  // viewer lost in a stall must not make the tones' onset a click).
  size_t tone_onset = 0;
  for (size_t at = 0;; at += kClicks.length) {
    tone_onset = at = velmora::test::FirstSoundFrame(viewer_recorded, 0, at);
    if (at >= viewer_recorded.size() / 2 ||
        velmora::test::LongestGapMs(viewer_recorded, at, 3 * kClicks.length) == 0.0) {
      break;
    }
  }
  const double gap =
      velmora::test::LongestGapMs(viewer_recorded, tone_onset, kToneFrames - kTestRate / 10);

  const char* x = suffix.c_str();
  std::printf("machine_cpu %s\n", CpuModel().c_str());
  std::printf("audio_latency_ms_p50%s %.1f ms\n", x, Percentile(latency, 0.5));
  {
    // By click: the first and the last five seconds.
    std::vector<double> first, last;
    for (size_t i = 0; i < clicks.size(); ++i) {
      if (!clicks[i].ms) continue;
      if (i < kClicksIn5s) first.push_back(*clicks[i].ms);
      if (i + kClicksIn5s >= kClicks.count) last.push_back(*clicks[i].ms);
    }
    std::printf("audio_latency_ms_p50_first_5s%s %.1f ms\n", x, Percentile(first, 0.5));
    std::printf("audio_latency_ms_p50_last_5s%s %.1f ms\n", x, Percentile(last, 0.5));
  }
  std::printf("audio_latency_ms_p90%s %.1f ms\n", x, Percentile(latency, 0.9));
  std::printf("audio_gap_ms_max%s %.1f ms\n", x, gap);
  std::printf("av_offset_ms%s %.1f ms\n", x, Percentile(av_offset, 0.5));
  std::printf("picture_latency_ms_p50%s %.1f ms\n", x, Percentile(picture, 0.5));
  std::printf("audio_clicks_matched%s %zu count\n", x, latency.size());
  std::printf("av_flashes_matched%s %zu count\n", x, av_offset.size());
  if (latency.size() >= 10) {
    // Whether the delay crept up over the clicks: the last five against
    // the first five.
    const std::vector<double> first(latency.begin(), latency.begin() + 5);
    const std::vector<double> last(latency.end() - 5, latency.end());
    std::printf("audio_latency_change_ms%s %.1f ms\n", x,
                Percentile(last, 0.5) - Percentile(first, 0.5));
  }
  std::printf("host_sink_latency_configured_before_session_us%s %ld us\n", x,
              sink_latency_before_us);
  std::printf("host_sink_latency_configured_during_session_us%s %ld us\n", x,
              sink_latency_during_us);
  std::printf("machine_longest_stall_ms%s %.1f ms\n", x, longest_stall_ms);
  std::printf("machine_stalls_over_10ms%s %d count\n", x, stalls_over_10ms);
  std::printf("machine_stolen_ms%s %.0f ms\n", x, stolen_ms);
  // What else ran meanwhile: figures taken on a busy machine are noisy.
  double load = NAN;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = NAN;
    std::fclose(f);
  }
  std::printf("machine_load_1m %.2f load\n", load);
  {
    // How often the viewer's buffer grew for an underrun during the run.
    const std::string viewer_log = velmora::test::ReadFile(root + "/client_log.log");
    size_t grown = 0;
    for (size_t at = viewer_log.find("after an underrun"); at != std::string::npos;
         at = viewer_log.find("after an underrun", at + 1)) {
      ++grown;
    }
    std::printf("viewer_buffer_growths%s %zu count\n", x, grown);
  }
  if (server_case == "fixed_sink") {
    std::printf("viewer_sink_latency_configured_us%s %ld us\n", x,
                SinkConfiguredLatencyUs(pulse, "viewer_sink"));
  }
  if (const char* keep = std::getenv("VELMORA_BENCH_KEEP_LOGS"); keep && *keep) {
    // The sessions' logs, for a look at when the buffer grew and why.
    std::error_code error;
    std::filesystem::create_directories(keep, error);
    const std::string run = suffix.empty() ? "null_sinks" : suffix.substr(1);
    for (const char* name : {"host_log.log", "client_log.log"}) {
      std::filesystem::copy_file(root + "/" + name, std::string(keep) + "/" + run + "_" + name,
                                 std::filesystem::copy_options::overwrite_existing, error);
    }
    // Each click's delay, by when it sounded on the host (seconds into the
    // clicks), beside the logs' times.
    if (FILE* f = std::fopen((std::string(keep) + "/" + run + "_clicks.txt").c_str(), "w")) {
      const auto from = clicks.empty() ? Clock::time_point{} : clicks.front().on_host;
      const auto wall_offset = std::chrono::system_clock::now().time_since_epoch() -
                               Clock::now().time_since_epoch();
      for (size_t i = 0; i < clicks.size(); ++i) {
        const double at_s = std::chrono::duration<double>(clicks[i].on_host - from).count();
        const auto wall_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 clicks[i].on_host.time_since_epoch() + wall_offset)
                                 .count();
        const std::time_t wall_s = static_cast<std::time_t>(wall_ms / 1000);
        std::tm tm{};
        localtime_r(&wall_s, &tm);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
        std::fprintf(f, "%zu %.3f s %s.%03d ", i, at_s, clock, static_cast<int>(wall_ms % 1000));
        if (clicks[i].ms) {
          std::fprintf(f, "%.1f ms\n", *clicks[i].ms);
        } else {
          std::fprintf(f, "missed\n");
        }
      }
      std::fclose(f);
    }
  }
  std::fflush(stdout);
  if (loss_percent > 0 || !server_case.empty()) return latency.empty() ? 1 : 0;
  // The same path stage by stage, in this process.
  const bool stages = velmora::bench::RunSoundStages("host_sink", "viewer_sink");
  // The session again, losing 2 % of its UDP datagrams: in a namespace of
  // its own, so that the rule touches nothing else.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "unshare -n sh -c 'ip link set lo up && "
      "nft add table inet velmora_loss && "
      "nft add chain inet velmora_loss input \"{ type filter hook input priority 0; }\" && "
      "nft add rule inet velmora_loss input meta l4proto udp numgen random mod 100 \"<\" 2 drop "
      "&& exec \"" + self + "\" --udp-loss 2'";
  const int lossy = std::system(command.c_str());
  if (lossy != 0) std::fprintf(stderr, "bench_audio: the run with UDP loss failed (%d)\n", lossy);
  // The servers, sinks and players of users.
  int cases_failed = 0;
  for (const char* name : {"fixed_sink", "pipewire", "pipewire_quantum_1024", "player_200ms",
                           "player_2s", "viewer_stalls"}) {
    const std::string run = "\"" + self + "\" --case " + name;
    if (std::system(run.c_str()) != 0) {
      std::fprintf(stderr, "bench_audio: the run %s failed\n", name);
      ++cases_failed;
    }
  }
  return latency.empty() || !stages || lossy != 0 || cases_failed > 0 ? 1 : 0;
}
