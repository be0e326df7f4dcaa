// End-to-end clipboard latency: two velmora_session processes (host and
// viewer) on two Xvfb displays over a local TLS broker; xclip copies on the
// host's display and the time until xclip reads the same content on the
// viewer's display is measured. Prints "<name> <value> <unit>" lines.
//
// The host's 250 ms clipboard poll dominates the text figure: a copy waits
// on average half a poll interval before it is seen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/clipboard/clipboard_fixture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/xvfb_fixture.h"

namespace {

using namespace std::chrono_literals;
using velmora::test::Subprocess;
using Clock = std::chrono::steady_clock;

constexpr int kTextRuns = 21;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

std::unique_ptr<Subprocess> StartSession(bool viewer, const std::string& display,
                                         const velmora::test::MosquittoBroker& broker,
                                         const velmora::test::TempDir& home,
                                         const std::string& session_id) {
  const std::string token =
      remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
      remoting::EncodeBase64Url(R"({"attended":false,"member_name":"Bench"})") + "." +
      remoting::EncodeBase64Url("sig");
  return velmora::test::StartSessionProgram(
      viewer, velmora::test::SessionEnvironment(broker, home.path(), display), home, session_id,
      token);
}

bool LogHas(const std::string& path, const std::string& text) {
  return std::filesystem::exists(path) &&
         velmora::test::ReadFile(path).find(text) != std::string::npos;
}

// Copy on `from`, then read `to` until it matches; the elapsed time.
std::optional<double> Measure(const std::string& from, const std::string& to,
                              const std::string& content, const std::string& target) {
  const auto start = Clock::now();
  velmora::test::XclipCopy copy(from, content, target);
  if (!velmora::test::WaitForPaste(to, content, target, 60s)) return std::nullopt;
  return Milliseconds(Clock::now() - start);
}

}  // namespace

int main() {
  velmora::test::MosquittoBroker broker;
  velmora::test::XvfbDisplay host_display;
  velmora::test::XvfbDisplay viewer_display;
  if (!broker.ok() || !host_display.ok() || !viewer_display.ok()) {
    std::fprintf(stderr, "bench_clipboard: cannot start the broker or the displays\n");
    return 1;
  }
  velmora::test::TempDir home("velmora-bench-clip");
  const std::string session_id = "bench-" + std::to_string(velmora::test::FreePort());
  auto host = StartSession(false, host_display.display(), broker, home, session_id);
  auto viewer = StartSession(true, viewer_display.display(), broker, home, session_id);
  const std::string root = velmora::test::SessionStorage(home.path());
  const bool connected = velmora::test::WaitUntil(
      [&] {
        return LogHas(root + "/host_log.log", "Connection state changed: connected") &&
               LogHas(root + "/client_log.log", "Connection state changed: connected");
      },
      60s);
  if (!connected) {
    std::fprintf(stderr, "bench_clipboard: the sessions did not connect\n");
    return 1;
  }

  std::vector<double> text_ms;
  for (int i = 0; i < kTextRuns; ++i) {
    auto ms = Measure(host_display.display(), viewer_display.display(),
                      "clipboard text " + std::to_string(i), "UTF8_STRING");
    if (!ms) {
      std::fprintf(stderr, "bench_clipboard: text %d did not arrive\n", i);
      return 1;
    }
    text_ms.push_back(*ms);
  }
  std::sort(text_ms.begin(), text_ms.end());
  std::printf("clipboard_text_ms_p50 %.1f ms\n", text_ms[text_ms.size() / 2]);

  const std::string png = velmora::test::MakeTestPng(1182, 1182, 11);  // about 4 MiB
  auto png_ms = Measure(host_display.display(), viewer_display.display(), png, "image/png");
  if (!png_ms) {
    std::fprintf(stderr, "bench_clipboard: the image did not arrive\n");
    return 1;
  }
  std::printf("clipboard_png_4mb_ms %.1f ms\n", *png_ms);
  viewer->Stop();
  host->Stop();
  return 0;
}
