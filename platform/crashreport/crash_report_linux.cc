#include "platform/crashreport/crash_report.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>

namespace crashreport {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// Everything the handler needs is prepared here: it may only make
// async-signal-safe calls.
struct State {
  Options options;
  std::string report_prefix;  // "<database>/crash-"
  std::string report_header;  // release, environment and attachments
  struct sigaction previous[kSignalCount];
  std::unique_ptr<char[]> alt_stack;
  stack_t previous_stack;
};

State* g_state = nullptr;
volatile sig_atomic_t g_handling = 0;

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteString(int fd, const char* s) { WriteAll(fd, s, strlen(s)); }

// Appends the decimal form of `value` to `out` (no allocation).
char* AppendNumber(char* out, unsigned long long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

void HandleFatalSignal(int sig, siginfo_t* info, void*) {
  if (g_state && !g_handling) {
    g_handling = 1;
    char path[4096];
    const std::string& prefix = g_state->report_prefix;
    if (prefix.size() + 64 < sizeof(path)) {
      struct timespec now = {};
      clock_gettime(CLOCK_REALTIME, &now);
      char* p = path;
      memcpy(p, prefix.data(), prefix.size());
      p += prefix.size();
      p = AppendNumber(p, static_cast<unsigned long long>(now.tv_sec));
      *p++ = '-';
      p = AppendNumber(p, static_cast<unsigned long long>(getpid()));
      memcpy(p, ".txt", 5);
      int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        char line[64];
        char* q = line;
        memcpy(q, "signal ", 7);
        q = AppendNumber(q + 7, static_cast<unsigned long long>(sig));
        *q++ = '\n';
        WriteAll(fd, line, static_cast<size_t>(q - line));
        WriteAll(fd, g_state->report_header.data(), g_state->report_header.size());
        WriteString(fd, "backtrace:\n");
        void* frames[64];
        int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
      }
    }
  }
  // Die of the same signal with the default action, so the exit status and
  // any core dump stay as they would have been.
  signal(sig, SIG_DFL);
  if (info == nullptr || info->si_code <= 0) raise(sig);  // sent, not a fault: re-raise
}

}  // namespace

bool Init(const Options& options) {
  if (g_state || options.database_path.empty()) return false;
  auto state = std::make_unique<State>();
  state->options = options;
  state->report_prefix = options.database_path + "/crash-";
  state->report_header = "release " + options.release + "\nenvironment " +
                         options.environment + "\n";
  for (const auto& attachment : options.attachments) {
    state->report_header += "attachment " + attachment + "\n";
  }

  // backtrace() loads its unwinder on first use; do that now, outside a handler.
  void* frame[1];
  backtrace(frame, 1);

  // An alternate stack lets the handler run after a stack overflow.
  const size_t stack_size = 64 * 1024;
  state->alt_stack.reset(new char[stack_size]);
  stack_t ss = {};
  ss.ss_sp = state->alt_stack.get();
  ss.ss_size = stack_size;
  sigaltstack(&ss, &state->previous_stack);

  g_state = state.release();
  struct sigaction sa = {};
  sa.sa_sigaction = HandleFatalSignal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], &sa, &g_state->previous[i]);
  }
  return true;
}

const Options* CurrentOptions() { return g_state ? &g_state->options : nullptr; }

void Close() {
  if (!g_state) return;
  for (size_t i = 0; i < kSignalCount; ++i) {
    sigaction(kSignals[i], &g_state->previous[i], nullptr);
  }
  sigaltstack(&g_state->previous_stack, nullptr);
  delete g_state;
  g_state = nullptr;
}

}  // namespace crashreport
