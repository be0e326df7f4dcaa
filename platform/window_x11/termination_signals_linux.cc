#include "platform/window_x11/termination_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

namespace window_x11 {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written once before the handlers are installed, then only read by them.
int g_signal_write_fd = -1;

std::mutex g_mutex;
MainLoop* g_loop = nullptr;                 // guarded by g_mutex
std::function<void(int)> g_handler;         // guarded by g_mutex

// Async-signal-safe: one write to a non-blocking pipe.
void OnSignal(int signal) {
  const int saved_errno = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = write(g_signal_write_fd, &byte, 1);
  errno = saved_errno;
}

void WatchSignals(int read_fd) {
  pthread_setname_np(pthread_self(), "signal_watcher");
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(read_fd, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_loop || !g_handler) continue;
    g_loop->PostTask([handler = g_handler, signal = static_cast<int>(byte)] { handler(signal); });
  }
}

}  // namespace

bool HandleTerminationSignals(MainLoop* loop, std::function<void(int signal)> handler) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loop = loop;
    g_handler = std::move(handler);
  }
  if (g_signal_write_fd >= 0) return true;
  // Not inherited by the programs the session starts.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  // A handler never blocks, even with the pipe full.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  g_signal_write_fd = fds[1];
  std::thread(WatchSignals, fds[0]).detach();
  for (int signal : kSignals) {
    struct sigaction old_action {};
    if (sigaction(signal, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(signal, &action, nullptr);
  }
  return true;
}

}  // namespace window_x11
