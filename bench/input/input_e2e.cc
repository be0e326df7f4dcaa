// From a key event on the viewer's display to the same key received by a
// client on the host's display: a broker on loopback, two Xvfb displays, an
// unattended host and a viewer as separate velmora_session processes. Keys
// are put on the viewer's display with XTest, one at a time; each is timed
// until the host-side client has it.
#include "bench/input/input_e2e.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/broker/mosquitto_fixture.h"
#include "tests/support/broker/session_environment.h"
#include "tests/support/common/test_common.h"
#include "tests/support/xvfb/x_input_recorder.h"
#include "tests/support/xvfb/xvfb_fixture.h"

// X11 last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bench_input {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Input = velmora::test::XInputRecorder::Input;

// Even, so the alternating loop ends on a release and the key is not left held down.
constexpr int kKeys = 400;  // presses and releases

// Needs at least one value. With 400 samples, 0.99 picks index 396, which leaves three larger ones
// above it.
double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

}  // namespace

int RunInputE2e() {
  velmora::test::MosquittoBroker broker;
  velmora::test::XvfbDisplay viewer_display;
  velmora::test::XvfbDisplay host_display(1440, 900);
  if (!broker.ok() || !viewer_display.ok() || !host_display.ok()) {
    std::fprintf(stderr, "input_e2e: broker or displays did not start\n");
    return 1;
  }
  velmora::test::TempDir home("velmora-bench-input");
  const std::string session = "bench-" + std::to_string(velmora::test::FreePort());
  // Three base64url parts joined by dots, in the shape of a JSON Web Token: header, claims,
  // signature. Both processes are given this same token and session name.
  const std::string token = remoting::EncodeBase64Url(R"({"alg":"none"})") + "." +
                            remoting::EncodeBase64Url(R"({"attended":false})") + "." +
                            remoting::EncodeBase64Url("sig");
  const std::string stun = "stun:127.0.0.1:" + std::to_string(velmora::test::FreePort());
  // The flag chooses both the role and the display, while broker, home directory, STUN address,
  // session and token are shared by the two processes.
  auto start = [&](bool viewer) {
    auto env = velmora::test::SessionEnvironment(
        broker, home.path(), viewer ? viewer_display.display() : host_display.display());
    env["VELMORA_STUN_URI"] = stun;
    return velmora::test::StartSessionProgram(viewer, std::move(env), home, session, token);
  };
  auto host = start(false);
  auto viewer = start(true);
  const std::string root = velmora::test::SessionStorage(home.path());
  // The log may not exist yet while a process is starting, hence the check before reading. Both
  // messages must be present, and their wording is relied on: if a log text changes, the wait
  // below runs into its timeout.
  auto connected = [&](const std::string& log) {
    return std::filesystem::exists(log) &&
           velmora::test::ReadFile(log).find("Connection state changed: connected") !=
               std::string::npos &&
           velmora::test::ReadFile(log).find("Data channel state changed: open") !=
               std::string::npos;
  };
  // Besides both connections, the viewer must report that its input is ready, since a key sent
  // earlier might not be forwarded and would count as lost.
  if (!velmora::test::WaitUntil([&] {
        return connected(root + "/host_log.log") && connected(root + "/client_log.log") &&
               velmora::test::ReadFile(root + "/client_log.log").find("Viewer input ready") !=
                   std::string::npos;
      }, 60s)) {
    std::fprintf(stderr, "input_e2e: the session did not connect\n");
    return 1;
  }

  velmora::test::XInputRecorder recorder(host_display.display());
  auto window = velmora::test::FindXWindow(viewer_display.display(), "Velmora Session");
  Display* display = XOpenDisplay(viewer_display.display().c_str());
  if (!recorder.ok() || !window || !display) {
    std::fprintf(stderr, "input_e2e: no viewer window\n");
    return 1;
  }
  // XTest keys go to whichever window has the focus, so it is set explicitly. XSync waits until
  // the server has processed the request, the pause gives the viewer time to react, and the Take
  // drops whatever was recorded up to then.
  XSetInputFocus(display, window->id, RevertToParent, CurrentTime);
  XSync(display, False);
  std::this_thread::sleep_for(300ms);
  recorder.Take();

  // XTest wants a keycode, and the mapping from keysym belongs to the display, so it is looked up
  // on the viewer's one.
  const KeyCode key = XKeysymToKeycode(display, XK_j);
  std::vector<double> ms;
  int lost = 0;
  for (int i = 0; i < kKeys; ++i) {
    const bool press = i % 2 == 0;
    const auto sent = Clock::now();
    XTestFakeKeyEvent(display, key, press, 0);
    // Xlib buffers requests; without the flush the key could stay in this process while the wait
    // below runs.
    XFlush(display);
    const auto want = press ? Input::kKeyPress : Input::kKeyRelease;
    bool got = false;
    // Matches on press or release only, not on which key it was. The result is kept in got, which
    // stays false if two seconds pass without a match.
    recorder.WaitFor(
        [&](const std::vector<Input>& in) {
          for (const auto& input : in) got = got || input.kind == want;
          return got;
        },
        2s);
    const auto arrived = Clock::now();
    // Empties the recorder before the next key. Otherwise the press from i = 0 would still be
    // there at i = 2 and end that wait at once.
    recorder.Take();
    if (!got) {
      // A lost key is counted apart and adds no sample, so the two-second timeout does not distort
      // the percentiles.
      ++lost;
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(arrived - sent).count());
  }
  XCloseDisplay(display);
  viewer->Stop();
  host->Stop();
  // Percentile cannot take an empty list, so this case ends before the figures are printed.
  if (ms.empty()) {
    std::fprintf(stderr, "input_e2e: no key arrived\n");
    return 1;
  }
  std::printf("input_e2e_ms_p50 %.3f ms\n", Percentile(ms, 0.50));
  std::printf("input_e2e_ms_p99 %.3f ms\n", Percentile(ms, 0.99));
  std::printf("input_e2e_lost %d count\n", lost);
  // One lost key is enough to return 1, although the percentiles of the others have been printed.
  return lost == 0 ? 0 : 1;
}

}  // namespace bench_input
