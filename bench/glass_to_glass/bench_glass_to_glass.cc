// Glass to glass: from a picture appearing on the host's screen to the same
// picture on the viewer's screen, with two real velmora_session processes
// over a TLS broker on loopback. A painter draws the host's 1920x1080 Xvfb
// with the current clock as a frame code (screen_io.h); a reader grabs the
// code's strip of the viewer's window with XShm as fast as it can and
// decodes the clock of every new picture. The same reader on the host's own
// screen gives the measuring floor.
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
// screen), first_frame_ms (viewer start to its first picture on screen),
// host_cpu_cores and viewer_cpu_cores over the measurement, host_rss_mb and
// viewer_rss_mb at its end, codec_type (the type the host created: 1 H.264,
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
// Arguments (optional) pick a subset: any of "full", "still", "present",
// "negotiated", "h265", "h264", "stages", "nostages". With G2G_KEEP_LOGS
// set to a folder, the sessions' logs of each run are copied there.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/glass_to_glass/screen_io.h"
#include "bench/glass_to_glass/stage_times.h"
#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using g2g::Clock;
using g2g::kHeight;
using g2g::kWidth;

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
  std::map<std::string, std::optional<std::string>> env;
};

// The codec the host's encoder factory created last (1 H.264, 2 H.265).
int CreatedCodecType(const std::string& log) {
  const std::string text = velmora::test::ReadFile(log);
  const std::string key = "Create encoder for type: ";
  const size_t at = text.rfind(key);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

bool RunSession(const std::string& prefix, g2g::Picture picture, const Codec& codec,
                const velmora::test::MosquittoBroker& broker,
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
    for (const auto& [name, value] : codec.env) options.env[name] = value;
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
  // The picture is letter-boxed into the window; its code row scales with it.
  const double scale = std::min(window->width / double(kWidth), window->height / double(kHeight));
  const int video_w = static_cast<int>(kWidth * scale), video_h = static_cast<int>(kHeight * scale);
  const int video_x = window->x + (window->width - video_w) / 2;
  const int video_y = window->y + (window->height - video_h) / 2;
  const double row = g2g::CodeRowFraction(picture);
  g2g::CodeReader viewer_reader(viewer_display.display(), video_x,
                                video_y + static_cast<int>(row * video_h), video_w);
  g2g::CodeReader host_reader(host_display.display(), 0, static_cast<int>(row * kHeight), kWidth);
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

  g2g::Measure(viewer_reader, kWarmUp);
  const double load = LoadAverage();
  const double host_cpu0 = CpuSeconds(host->pid()), viewer_cpu0 = CpuSeconds(viewer->pid());
  const double lo0 = LoopbackBytes();
  const auto cpu_start = Clock::now();
  const g2g::Figures figures = g2g::Measure(viewer_reader, kMeasure);
  const double wall = std::chrono::duration<double>(Clock::now() - cpu_start).count();
  const double lo_mbps = (LoopbackBytes() - lo0) * 8 / wall / 1e6;
  const double host_cores = (CpuSeconds(host->pid()) - host_cpu0) / wall;
  const double viewer_cores = (CpuSeconds(viewer->pid()) - viewer_cpu0) / wall;
  const double host_rss = RssMb(host->pid()), viewer_rss = RssMb(viewer->pid());
  const g2g::Figures floor = g2g::Measure(host_reader, kFloorMeasure);

  Print(prefix + "_g2g_1080p_ms_p50", g2g::Percentile(figures.ms, 0.50), "ms");
  Print(prefix + "_g2g_1080p_ms_p95", g2g::Percentile(figures.ms, 0.95), "ms");
  Print(prefix + "_g2g_1080p_ms_p99", g2g::Percentile(figures.ms, 0.99), "ms");
  const bool pauses = picture == g2g::Picture::kStillThenMotion;
  const double moving_share =
      pauses ? double(g2g::kMotionPeriod.count()) /
                   double((g2g::kStillPeriod + g2g::kMotionPeriod).count())
             : 1.0;
  Print(prefix + "_g2g_decoded_fps",
        figures.seconds > 0 ? figures.ms.size() / (figures.seconds * moving_share) : 0, "fps");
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
  Print(prefix + "_host_cpu_cores", host_cores, "cores");
  Print(prefix + "_viewer_cpu_cores", viewer_cores, "cores");
  Print(prefix + "_host_rss_mb", host_rss, "MB");
  Print(prefix + "_viewer_rss_mb", viewer_rss, "MB");
  Print(prefix + "_codec_type", CreatedCodecType(root + "/host_log.log"), "type");
  Print(prefix + "_g2g_floor_ms_p50", g2g::Percentile(floor.ms, 0.50), "ms");
  Print(prefix + "_g2g_samples", static_cast<double>(figures.ms.size()), "count");
  if (figures.ms.empty()) {
    std::fprintf(stderr, "%s: no readable picture after the first\n", prefix.c_str());
  }
  viewer->Stop();
  host->Stop();
  // The sessions' logs, kept for a look at where the time went.
  if (const char* keep = getenv("G2G_KEEP_LOGS")) {
    std::error_code error;
    std::filesystem::create_directories(keep, error);
    for (const char* name : {"host_log.log", "client_log.log"}) {
      std::filesystem::copy_file(root + "/" + name, std::string(keep) + "/" + prefix + "_" + name,
                                 std::filesystem::copy_options::overwrite_existing, error);
    }
  }
  return !figures.ms.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> only(argv + 1, argv + argc);
  auto wanted = [&](const std::string& name, std::initializer_list<const char*> group) {
    bool any = false;
    for (const char* g : group) any = any || only.count(g);
    return !any || only.count(name);
  };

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

  // H.265 is forced by the host's preference for it (VELMORA_PREFER_H265:
  // H.265 first in its offer even without a hardware encoder; where the
  // host does not know the variable, H.265 leads its offer anyway), H.264 by
  // keeping the viewer from offering H.265.
  const std::vector<Codec> codecs = {
      {"negotiated", {}},
      {"h265", {{"VELMORA_PREFER_H265", std::string("1")}}},
      {"h264", {{"DISABLE_H265", std::string("1")}}},
  };
  const std::vector<std::pair<std::string, g2g::Picture>> pictures = {
      {"full", g2g::Picture::kFullMotion},
      {"still", g2g::Picture::kStillThenMotion},
      {"present", g2g::Picture::kPresent},
  };
  // A run without figures says so on stderr (and as 0 samples); the bench
  // fails only when none gave any, so the benchmarks after it still run.
  bool any = false;
  for (const auto& [picture_name, picture] : pictures) {
    if (!wanted(picture_name, {"full", "still", "present"})) continue;
    g2g::Painter painter(host_display.display(), picture);
    for (const Codec& codec : codecs) {
      if (!wanted(codec.name, {"negotiated", "h265", "h264"})) continue;
      any = RunSession(picture_name + "_" + codec.name, picture, codec, broker, host_display,
                       viewer_display) ||
            any;
    }
  }
  return any ? 0 : 1;
}
