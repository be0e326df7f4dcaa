// Glass to glass: from a picture appearing on the host's screen to the same
// picture on the viewer's screen, with two real velmora_session processes
// over a TLS broker on loopback. A painter draws the host's 1920x1080 Xvfb
// with the current clock as a frame code (screen_io.h); a reader grabs the
// code's strip of the viewer's window with XShm as fast as it can and
// decodes the clock of every new picture. The same reader on the host's own
// screen gives the measuring floor.
//
// A second case hosts on a Wayland desktop: GNOME's headless compositor
// (mutter --headless, 1920x1080, with its private session bus and PipeWire)
// with a Wayland client of it painting the full-motion picture
// (g2g_wayland_painter); our host runs in that session and its backing picks
// GNOME's services, the viewer stays on its Xvfb. Its lines start with
// "wayland_"; there is no floor line (no X server to read the host's screen
// on), and its reference pair's sender reads the same compositor's screen
// cast with pipewiresrc.
//
// Three pictures: "full" (the main case: every macroblock changes every
// frame, the code in the middle), "still" (the full picture still for 3 s,
// then moving for 2 s, and again: what happens after a quiet screen) and
// "present" (a small moving band, the code at the top). Each with the codec
// the session negotiates and with each codec forced. Before the sessions, the host-side stages are timed
// in this process on the full-motion picture (stage_times.h).
//
// Prints "<picture>_<codec>_<name> <value> <unit>" lines: g2g_1080p_ms_p50,
// _p95, _p99, g2g_decoded_fps (new pictures a second on the viewer's
// screen), first_frame_ms (viewer start to its first picture on screen)
// and the stages before it from both sessions' logs
// (first_picture_<stage>_ms, first_picture.h), host_cpu_cores and
// viewer_cpu_cores over the measurement, host_rss_mb and viewer_rss_mb at
// its end, codec_type (the type the host created: 1 H.264,
// 2 H.265), g2g_floor_ms_p50 and g2g_samples; the sharpness of what was
// shown: shown_pictures (pictures that stayed on the viewer's screen for two
// reads) and unreadable_pictures (those whose code could not be read:
// smeared or damaged); loopback_mbps (all traffic on the loopback interface
// over the measurement: the delivered video, when run in a network
// namespace of its own) and loadavg_1min at the start. The "still" case
// adds after_pause_p99_ms (the first ten pictures after each pause, pooled),
// steady_p99_ms (the others) and pauses; its decoded fps counts the moving
// time only.
//
// Beside each of our runs, in the same invocation, the same painter and
// reader measure a plain GStreamer WebRTC pair (g2g_reference.cc, two
// processes: x264 ultrafast zerolatency at our 20 Mbit/s cap, or x265 for
// the H.265 run), as "<picture>_ref_x264_..." / "<picture>_ref_x265_..."
// lines, once per picture and codec; then ours against it as
// "<picture>_<codec>_vs_ref_<x264|x265>_..." lines: p50_ratio, p99_ratio,
// cpu_ratio (host + viewer cores), host_cpu_ratio, viewer_cpu_ratio,
// decoded_fps_ratio (ours / the pair's; below 1 is faster or cheaper, for
// frames fewer), and both frame rates and unreadable counts. Milliseconds
// hold only for the machine they came from: the ratios are what travels.
// The first lines name the processor.
//
// Arguments (optional) pick a subset: any of "full", "still", "present",
// "negotiated", "h265", "h264", "stages", "nostages", "x11", "wayland" (the
// Wayland case has the full-motion picture only); "noref" leaves the
// reference pair out. With G2G_KEEP_LOGS set to a folder, the sessions' logs
// (and the pair's) of each run are copied there.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/glass_to_glass/first_picture.h"
#include "bench/glass_to_glass/screen_io.h"
#include "bench/glass_to_glass/stage_times.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using g2g::Clock;
using g2g::kHeight;
using g2g::kWidth;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr auto kWarmUp = 3s;
constexpr auto kMeasure = 15s;
constexpr auto kFloorMeasure = 5s;

void Print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

// CPU time of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name: state is the 3rd field of the line; utime and
  // stime the 14th and 15th.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Resident memory of a process now, in MB.
double RssMb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Bytes received on the loopback interface so far.
double LoopbackBytes() {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") continue;
    std::istringstream fields(line.substr(colon + 1));
    double bytes = 0;
    fields >> bytes;
    return bytes;
  }
  return 0;
}

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

struct Codec {
  std::string name;
  Env env;
};

// Where the host runs: an Xvfb display, or a Wayland session (no X display:
// the compositor's variables).
struct HostDesktop {
  std::optional<std::string> x_display;
  Env env;
};

// The codec the host's encoder factory created last (1 H.264, 2 H.265).
int CreatedCodecType(const std::string& log) {
  const std::string text = velmora::test::ReadFile(log);
  const std::string key = "Create encoder for type: ";
  const size_t at = text.rfind(key);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

// What a run showed, for the ratios of ours to the reference pair's.
struct RunFigures {
  double p50 = 0, p99 = 0, fps = 0;
  int shown = 0, unreadable = 0;
  double host_cores = 0, viewer_cores = 0;
};

// Measures the pictures in the viewer's window titled `title`, shown by the
// host process `host` and the viewer process `viewer` (started at
// `viewer_started`), and prints the figures that ours and the reference
// pair have in common; the floor from the host's screen when it is an X
// display. Nothing when no picture could be read.
std::optional<RunFigures> MeasureRun(const std::string& prefix, g2g::Picture picture,
                                     const std::string& title, pid_t host, pid_t viewer,
                                     Clock::time_point viewer_started, const HostDesktop& desktop,
                                     const velmora::test::XvfbDisplay& viewer_display) {
  std::optional<velmora::test::XWindowInfo> window;
  if (!velmora::test::WaitUntil([&] {
        window = velmora::test::FindXWindow(viewer_display.display(), title);
        return window && window->mapped;
      }, 60s)) {
    std::fprintf(stderr, "%s: no viewer window\n", prefix.c_str());
    return std::nullopt;
  }
  // The picture is letter-boxed into the window; its code row scales with it.
  const double scale = std::min(window->width / double(kWidth), window->height / double(kHeight));
  const int video_w = static_cast<int>(kWidth * scale), video_h = static_cast<int>(kHeight * scale);
  const int video_x = window->x + (window->width - video_w) / 2;
  const int video_y = window->y + (window->height - video_h) / 2;
  const double row = g2g::CodeRowFraction(picture);
  g2g::CodeReader viewer_reader(viewer_display.display(), video_x,
                                video_y + static_cast<int>(row * video_h), video_w);
  std::unique_ptr<g2g::CodeReader> host_reader;
  if (desktop.x_display) {
    host_reader = std::make_unique<g2g::CodeReader>(*desktop.x_display, 0,
                                                    static_cast<int>(row * kHeight), kWidth);
  }
  if (!viewer_reader.ok() || (host_reader && !host_reader->ok())) {
    std::fprintf(stderr, "%s: no shared-memory read of the screens\n", prefix.c_str());
    return std::nullopt;
  }
  bool shown = false;
  while (!shown && Clock::now() - viewer_started < 60s) shown = viewer_reader.Read().has_value();
  if (!shown) {
    std::fprintf(stderr, "%s: no readable picture in the viewer's window\n", prefix.c_str());
    Print(prefix + "_g2g_samples", 0, "count");
    return std::nullopt;
  }
  Print(prefix + "_first_frame_ms",
        std::chrono::duration<double, std::milli>(Clock::now() - viewer_started).count(), "ms");

  g2g::Measure(viewer_reader, kWarmUp);
  const double load = LoadAverage();
  const double host_cpu0 = CpuSeconds(host), viewer_cpu0 = CpuSeconds(viewer);
  const double lo0 = LoopbackBytes();
  const auto cpu_start = Clock::now();
  const g2g::Figures figures = g2g::Measure(viewer_reader, kMeasure);
  const double wall = std::chrono::duration<double>(Clock::now() - cpu_start).count();
  const double lo_mbps = (LoopbackBytes() - lo0) * 8 / wall / 1e6;
  RunFigures run;
  run.host_cores = (CpuSeconds(host) - host_cpu0) / wall;
  run.viewer_cores = (CpuSeconds(viewer) - viewer_cpu0) / wall;
  const double host_rss = RssMb(host), viewer_rss = RssMb(viewer);
  std::optional<g2g::Figures> floor;
  if (host_reader) floor = g2g::Measure(*host_reader, kFloorMeasure);

  run.p50 = g2g::Percentile(figures.ms, 0.50);
  run.p99 = g2g::Percentile(figures.ms, 0.99);
  Print(prefix + "_g2g_1080p_ms_p50", run.p50, "ms");
  Print(prefix + "_g2g_1080p_ms_p95", g2g::Percentile(figures.ms, 0.95), "ms");
  Print(prefix + "_g2g_1080p_ms_p99", run.p99, "ms");
  const bool pauses = picture == g2g::Picture::kStillThenMotion;
  const double moving_share =
      pauses ? double(g2g::kMotionPeriod.count()) /
                   double((g2g::kStillPeriod + g2g::kMotionPeriod).count())
             : 1.0;
  run.fps = figures.seconds > 0 ? figures.ms.size() / (figures.seconds * moving_share) : 0;
  run.shown = figures.pictures;
  run.unreadable = figures.unreadable;
  Print(prefix + "_g2g_decoded_fps", run.fps, "fps");
  Print(prefix + "_shown_pictures", figures.pictures, "count");
  Print(prefix + "_unreadable_pictures", figures.unreadable, "count");
  Print(prefix + "_loopback_mbps", lo_mbps, "Mbit/s");
  Print(prefix + "_loadavg_1min", load, "load");
  if (pauses) {
    Print(prefix + "_after_pause_p99_ms", g2g::Percentile(figures.after_pause_ms, 0.99), "ms");
    Print(prefix + "_after_pause_max_ms",
          figures.after_pause_ms.empty() ? 0 : g2g::Percentile(figures.after_pause_ms, 1.0), "ms");
    Print(prefix + "_steady_p99_ms", g2g::Percentile(figures.steady_ms, 0.99), "ms");
    Print(prefix + "_pauses", figures.pauses, "count");
  }
  Print(prefix + "_host_cpu_cores", run.host_cores, "cores");
  Print(prefix + "_viewer_cpu_cores", run.viewer_cores, "cores");
  Print(prefix + "_host_rss_mb", host_rss, "MB");
  Print(prefix + "_viewer_rss_mb", viewer_rss, "MB");
  if (floor) Print(prefix + "_g2g_floor_ms_p50", g2g::Percentile(floor->ms, 0.50), "ms");
  Print(prefix + "_g2g_samples", static_cast<double>(figures.ms.size()), "count");
  if (figures.ms.empty()) {
    std::fprintf(stderr, "%s: no readable picture after the first\n", prefix.c_str());
    return std::nullopt;
  }
  return run;
}

// Copies a run's logs to $G2G_KEEP_LOGS, when set, for a look at where the
// time went.
void KeepLogs(const std::string& prefix, const std::string& folder,
              std::initializer_list<const char*> names) {
  const char* keep = getenv("G2G_KEEP_LOGS");
  if (!keep) return;
  std::error_code error;
  std::filesystem::create_directories(keep, error);
  for (const char* name : names) {
    std::filesystem::copy_file(folder + "/" + name, std::string(keep) + "/" + prefix + "_" + name,
                               std::filesystem::copy_options::overwrite_existing, error);
  }
}

// The line a host on the Wayland desktop logs when GNOME's services back it.
constexpr char kHostedByGnome[] =
    "Desktop session: Wayland, hosted through GNOME's remote-desktop session";

std::optional<RunFigures> RunSession(const std::string& prefix, g2g::Picture picture,
                                     const Codec& codec,
                                     const velmora::test::MosquittoBroker& broker,
                                     const HostDesktop& desktop,
                                     const velmora::test::XvfbDisplay& viewer_display) {
  velmora::test::TempDir home("velmora-bench-g2g");
  const std::string session = "g2g-" + std::to_string(velmora::test::FreePort());
  const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                            remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                            remoting::EncodeBase64Url("sig");
  auto start = [&](bool viewer) {
    auto env = velmora::test::SessionEnvironment(
        broker, home.path(),
        viewer ? std::optional<std::string>(viewer_display.display()) : desktop.x_display);
    if (!viewer) {
      for (const auto& [name, value] : desktop.env) env[name] = value;
    }
    for (const auto& [name, value] : codec.env) env[name] = value;
    return velmora::test::StartSessionProgram(viewer, std::move(env), home, session, token);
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
    KeepLogs(prefix, root, {"host_log.log"});
    return std::nullopt;
  }
  if (!desktop.x_display && !logged(root + "/host_log.log", kHostedByGnome)) {
    std::fprintf(stderr, "%s: the host is not hosting through GNOME's services\n", prefix.c_str());
  }
  const auto viewer_started = Clock::now();
  const auto viewer_started_wall = std::chrono::system_clock::now();
  auto viewer = start(true);
  const std::optional<RunFigures> run =
      MeasureRun(prefix, picture, "Velmora Session", host->pid(), viewer->pid(), viewer_started,
                 desktop, viewer_display);
  if (run) Print(prefix + "_codec_type", CreatedCodecType(root + "/host_log.log"), "type");
  g2g::PrintFirstPictureStages(prefix, root + "/host_log.log", root + "/client_log.log",
                               viewer_started_wall);
  viewer->Stop();
  host->Stop();
  KeepLogs(prefix, root, {"host_log.log", "client_log.log"});
  return run;
}

// The reference: a plain GStreamer WebRTC pair (g2g_reference, built beside
// this bench), sender on the host's display, receiver on the viewer's, x264
// or x265 at the rate our sessions are capped at (20 Mbit/s, the SDP
// handler's maximum).
constexpr int kReferenceBitrateKbps = 20000;
constexpr const char* kReferenceTitle = "g2g reference pair";

std::string ReferenceProgram() { return velmora::test::ExecutableDir() + "/g2g_reference"; }

// On a Wayland desktop its sender reads the compositor's screen cast.
std::optional<RunFigures> RunReference(const std::string& prefix, g2g::Picture picture,
                                       const std::string& codec, const HostDesktop& desktop,
                                       const velmora::test::XvfbDisplay& viewer_display) {
  velmora::test::TempDir dir("velmora-bench-g2g-ref");
  const std::string socket = dir.File("signal.sock");
  auto start = [&](bool sender) {
    velmora::test::Subprocess::Options options;
    options.argv = {ReferenceProgram(), sender ? "--send" : "--receive"};
    if (sender && !desktop.x_display) {
      options.argv.push_back("--screen-cast");
      options.env = desktop.env;
    } else {
      options.argv.insert(options.argv.end(),
                          {"--display", sender ? *desktop.x_display : viewer_display.display()});
    }
    options.argv.insert(options.argv.end(),
                        {"--signal", socket, "--codec", codec, "--bitrate-kbps",
                         std::to_string(kReferenceBitrateKbps), "--title", kReferenceTitle});
    options.stdout_path = dir.File(sender ? "sender.out" : "receiver.out");
    options.stderr_path = dir.File(sender ? "sender.err" : "receiver.err");
    options.pipe_stdin = false;
    return std::make_unique<velmora::test::Subprocess>(options);
  };
  auto sender = start(true);
  if (!velmora::test::WaitUntil([&] { return std::filesystem::exists(socket); }, 30s)) {
    std::fprintf(stderr, "%s: the reference sender did not start: %s\n", prefix.c_str(),
                 velmora::test::ReadFile(dir.File("sender.err")).c_str());
    return std::nullopt;
  }
  const auto viewer_started = Clock::now();
  auto receiver = start(false);
  const std::optional<RunFigures> run =
      MeasureRun(prefix, picture, kReferenceTitle, sender->pid(), receiver->pid(), viewer_started,
                 desktop, viewer_display);
  receiver->Stop();
  sender->Stop();
  if (!run) {
    std::fprintf(stderr, "%s: sender said: %s\n%s: receiver said: %s\n", prefix.c_str(),
                 velmora::test::ReadFile(dir.File("sender.err")).c_str(), prefix.c_str(),
                 velmora::test::ReadFile(dir.File("receiver.err")).c_str());
  }
  KeepLogs(prefix, dir.path(), {"sender.err", "receiver.err"});
  return run;
}

double Ratio(double ours, double theirs) { return theirs > 0 ? ours / theirs : 0; }

// Ours against the pair's, measured in the same invocation: below 1 is
// faster (p50, p99) or cheaper (CPU); frames shown above 1 is more.
void PrintRatios(const std::string& prefix, const RunFigures& ours, const RunFigures& pair) {
  Print(prefix + "_p50_ratio", Ratio(ours.p50, pair.p50), "x");
  Print(prefix + "_p99_ratio", Ratio(ours.p99, pair.p99), "x");
  Print(prefix + "_cpu_ratio",
        Ratio(ours.host_cores + ours.viewer_cores, pair.host_cores + pair.viewer_cores), "x");
  Print(prefix + "_host_cpu_ratio", Ratio(ours.host_cores, pair.host_cores), "x");
  Print(prefix + "_viewer_cpu_ratio", Ratio(ours.viewer_cores, pair.viewer_cores), "x");
  Print(prefix + "_decoded_fps_ratio", Ratio(ours.fps, pair.fps), "x");
  Print(prefix + "_decoded_fps_ours", ours.fps, "fps");
  Print(prefix + "_decoded_fps_ref", pair.fps, "fps");
  Print(prefix + "_unreadable_ours", ours.unreadable, "count");
  Print(prefix + "_unreadable_ref", pair.unreadable, "count");
}

// The codecs of our runs, each beside the reference pair with that codec.
// H.265 is forced by the host's preference for it (VELMORA_PREFER_H265:
// H.265 first in its offer even without a hardware encoder; where the host
// does not know the variable, H.265 leads its offer anyway), H.264 by
// keeping the viewer from offering H.265; the negotiated one is set beside
// the x264 pair.
struct Run {
  Codec codec;
  std::string reference_codec;
};

// Our runs of one picture on one desktop, each followed by its ratios to
// the reference pair (run once per codec, after the first of ours that it
// is set beside). Lines start with `prefix` ("full", "wayland_full"...).
// True when any of ours gave figures.
bool RunPicture(const std::string& prefix, g2g::Picture picture, const std::vector<Run>& runs,
                const std::function<bool(const std::string&)>& wanted_codec, bool have_reference,
                const velmora::test::MosquittoBroker& broker, const HostDesktop& desktop,
                const velmora::test::XvfbDisplay& viewer_display) {
  bool any = false;
  std::map<std::string, std::optional<RunFigures>> pairs;
  for (const Run& run : runs) {
    const Codec& codec = run.codec;
    if (!wanted_codec(codec.name)) continue;
    const std::string run_prefix = prefix + "_" + codec.name;
    const std::optional<RunFigures> ours =
        RunSession(run_prefix, picture, codec, broker, desktop, viewer_display);
    any = ours.has_value() || any;
    if (!have_reference) continue;
    const std::string pair_name = run.reference_codec == "h265" ? "x265" : "x264";
    const std::string pair_prefix = prefix + "_ref_" + pair_name;
    if (!pairs.count(pair_name)) {
      pairs[pair_name] = RunReference(pair_prefix, picture, run.reference_codec, desktop, viewer_display);
    }
    const std::optional<RunFigures>& pair = pairs[pair_name];
    if (ours && pair) {
      PrintRatios(run_prefix + "_vs_ref_" + pair_name, *ours, *pair);
    } else {
      std::fprintf(stderr, "%s: no ratio to %s (a run without figures)\n", run_prefix.c_str(),
                   pair_prefix.c_str());
    }
  }
  return any;
}

// The painter of the Wayland case: a full-screen client of the compositor.
std::unique_ptr<velmora::test::Subprocess> StartWaylandPainter(
    const velmora::test::HeadlessCompositor& compositor, const velmora::test::TempDir& dir) {
  velmora::test::Subprocess::Options options;
  options.argv = {velmora::test::ExecutableDir() + "/g2g_wayland_painter"};
  options.env = compositor.Env();
  options.stdout_path = dir.File("painter.out");
  options.stderr_path = dir.File("painter.err");
  options.pipe_stdin = false;
  auto painter = std::make_unique<velmora::test::Subprocess>(options);
  const std::string ready = "ready " + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n";
  if (!velmora::test::WaitUntil(
          [&] { return velmora::test::ReadFile(dir.File("painter.out")).find(ready) != std::string::npos; },
          30s)) {
    std::fprintf(stderr, "wayland: the painter showed no %dx%d window: %s%s\n", kWidth, kHeight,
                 velmora::test::ReadFile(dir.File("painter.out")).c_str(),
                 velmora::test::ReadFile(dir.File("painter.err")).c_str());
    return nullptr;
  }
  return painter;
}

// The processor, for the figures in milliseconds: they hold only for it.
void PrintCpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown";
  int threads = 0;
  while (std::getline(in, line)) {
    if (line.rfind("processor", 0) == 0) ++threads;
    if (line.rfind("model name", 0) == 0 && model == "unknown") {
      const size_t colon = line.find(':');
      if (colon != std::string::npos) model = line.substr(line.find_first_not_of(' ', colon + 1));
    }
  }
  std::printf("# cpu_model %s\n", model.c_str());
  Print("cpu_threads", threads, "count");
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> only(argv + 1, argv + argc);
  auto wanted = [&](const std::string& name, std::initializer_list<const char*> group) {
    bool any = false;
    for (const char* g : group) any = any || only.count(g);
    return !any || only.count(name);
  };

  PrintCpuModel();
  const bool reference = !only.count("noref");
  const bool have_reference = reference && access(ReferenceProgram().c_str(), X_OK) == 0;
  if (reference && !have_reference) {
    std::fprintf(stderr,
                 "glass_to_glass: %s was not built (no GStreamer when the build was configured; "
                 "scripts/deps installs it): our figures only, no reference pair\n",
                 ReferenceProgram().c_str());
  }

  velmora::test::MosquittoBroker broker;
  velmora::test::XvfbDisplay host_display(kWidth, kHeight);
  velmora::test::XvfbDisplay viewer_display(kWidth, kHeight);
  if (!broker.ok() || !host_display.ok() || !viewer_display.ok()) {
    std::fprintf(stderr, "glass_to_glass: broker or displays did not start\n");
    return 1;
  }

  // First, while this process has no other thread.
  if (!only.count("nostages") && wanted("stages", {"stages"})) {
    g2g::PrintStageTimes(host_display.display(), viewer_display.display());
    if (only.count("stages") && only.size() == 1) return 0;
  }

  const std::vector<Run> runs = {
      {{"negotiated", {}}, "h264"},
      {{"h265", {{"VELMORA_PREFER_H265", std::string("1")}}}, "h265"},
      {{"h264", {{"DISABLE_H265", std::string("1")}}}, "h264"},
  };
  const std::vector<std::pair<std::string, g2g::Picture>> pictures = {
      {"full", g2g::Picture::kFullMotion},
      {"still", g2g::Picture::kStillThenMotion},
      {"present", g2g::Picture::kPresent},
  };
  auto wanted_codec = [&](const std::string& name) {
    return wanted(name, {"negotiated", "h265", "h264"});
  };
  // A run without figures says so on stderr (and as 0 samples); the bench
  // fails only when none gave any, so the benchmarks after it still run.
  bool any = false;
  if (wanted("x11", {"x11", "wayland"})) {
    const HostDesktop desktop{host_display.display(), {}};
    for (const auto& [picture_name, picture] : pictures) {
      if (!wanted(picture_name, {"full", "still", "present"})) continue;
      g2g::Painter painter(host_display.display(), picture);
      any = RunPicture(picture_name, picture, runs, wanted_codec, have_reference, broker, desktop,
                       viewer_display) ||
            any;
    }
  }
  if (wanted("wayland", {"x11", "wayland"}) && wanted("full", {"full", "still", "present"})) {
    velmora::test::HeadlessCompositor compositor({kWidth, kHeight});
    velmora::test::TempDir dir("velmora-bench-g2g-wayland");
    if (!compositor.ok()) {
      std::fprintf(stderr, "wayland: no headless compositor: %s\n", compositor.error().c_str());
    } else if (auto painter = StartWaylandPainter(compositor, dir)) {
      const HostDesktop desktop{std::nullopt, compositor.Env()};
      any = RunPicture("wayland_full", g2g::Picture::kFullMotion, runs, wanted_codec,
                       have_reference, broker, desktop, viewer_display) ||
            any;
      painter->Stop();
      // What the painter handed the compositor: pictures and motion steps a
      // second (125 steps a second when it keeps up).
      const std::string out = velmora::test::ReadFile(dir.File("painter.out"));
      const size_t at = out.rfind("painted ");
      double pictures = 0, steps = 0;
      if (at != std::string::npos &&
          std::sscanf(out.c_str() + at, "painted %lf %lf", &pictures, &steps) == 2) {
        Print("wayland_painter_pictures_per_s", pictures, "fps");
        Print("wayland_painter_steps_per_s", steps, "fps");
      }
    }
  }
  return any ? 0 : 1;
}
