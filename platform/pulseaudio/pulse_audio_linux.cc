#include <pthread.h>
#include <sched.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "platform/pulseaudio/pulse_audio.h"
#include "platform/pulseaudio/realtime_priority_linux.h"

namespace pulseaudio {

void ServerWaitCancel::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  if (wake_) wake_();
}

void ServerWaitCancel::SetWaker(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(lock_);
  wake_ = std::move(wake);
}

namespace {

// The longest a sound thread waits for RealtimeKit's answers, once per
// process at most when it has none to give.
constexpr auto kRealtimeKitBudget = std::chrono::milliseconds(1000);

std::string Describe(std::optional<int> server) {
  if (!server) return "not known";
  if (*server == 0) return "time-shared";
  return std::to_string(*server);
}

// What the process learned about its sound threads' priority.
struct PriorityState {
  std::mutex lock;
  bool server_checked = false;
  std::optional<int> server;
  bool realtime_kit_failed = false;
  bool logged = false;
};

PriorityState& State() {
  static PriorityState* state = new PriorityState;
  return *state;
}

// The highest priority this process may set itself; 0 when none.
int OwnCeiling() {
  // The level WebRTC gives its own audio device threads.
  const int system = sched_get_priority_max(SCHED_FIFO) - 1;
  if (geteuid() == 0) return system;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return system;
  return std::min<int>(system, static_cast<int>(limit.rlim_cur));
}

}  // namespace

bool RaiseToAudioPriority() {
  PriorityState& state = State();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.server_checked) {
    state.server = SoundServerPriority();
    state.server_checked = true;
  }
  const auto outcome = [&](bool granted, const std::string& text) {
    if (!state.logged) spdlog::info("{}", text);
    state.logged = true;
    return granted;
  };
  const std::string server = "the sound server's: " + Describe(state.server);
  if (state.server && *state.server <= 1) {
    return outcome(false, "Sound threads stay time-shared: the sound server runs time-shared");
  }
  // Where the process may set it itself (root, or a real-time limit), as
  // high as allowed (unknown server) or one below the server.
  const int ceiling = OwnCeiling();
  if (ceiling > 0) {
    sched_param param{};
    param.sched_priority = SoundThreadPriority(state.server, ceiling, ceiling);
    if (param.sched_priority > 0 &&
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) {
      return outcome(true, "Sound threads run at real-time priority " +
                               std::to_string(param.sched_priority) + " (" + server + ")");
    }
  }
  if (state.realtime_kit_failed) return false;
  const RealtimeKitAnswer answer =
      AskRealtimeKit(static_cast<pid_t>(gettid()), state.server, kRealtimeKitBudget);
  if (!answer.granted) {
    state.realtime_kit_failed = true;
    return outcome(false, "Sound threads stay time-shared: " + answer.reason);
  }
  return outcome(true, "Sound threads run at real-time priority " +
                           std::to_string(answer.priority) + " through RealtimeKit (" + server +
                           ")");
}

}  // namespace pulseaudio
