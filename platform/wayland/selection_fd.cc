/*
 * Moves a selection's bytes through a descriptor with non-blocking calls: each loop tries the read
 * or write first and polls only when nothing can move. One steady-clock deadline, taken at the
 * start, covers the whole transfer, so a peer that trickles bytes cannot stretch it. O_NONBLOCK
 * stays set on the descriptor afterwards.
 */
#include "platform/wayland/selection_fd.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <chrono>

namespace wayland {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 once it passed).
int Remaining(Clock::time_point deadline) {
  // The cast drops fractions: 0.6 ms left counts as 0, which the callers take as timed out. A
  // negative value must not reach poll, which would then wait without limit.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

std::optional<std::string> ReadToEnd(int fd, size_t max_bytes, int timeout_ms) {
  MakeNonBlocking(fd);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      // Checked before appending: with a limit of 100 and 90 bytes held, 10 more are kept, while
      // 11 fail the whole read instead of cutting it short.
      if (data.size() + static_cast<size_t>(n) > max_bytes) return std::nullopt;
      data.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // End of file, so empty content is an empty string, not null.
    if (n == 0) return data;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::nullopt;
    const int left = Remaining(deadline);
    if (left == 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) < 0 && errno != EINTR) return std::nullopt;
  }
}

namespace {

// Keeps a write to a pipe whose reader left from raising SIGPIPE (which
// ends the process): the signal is blocked on this thread meanwhile, and a
// pending one taken away before it is unblocked.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeBlock() {
    // If the thread had SIGPIPE blocked already, a pending one may be older than this write and is
    // left pending.
    if (!sigismember(&old_, SIGPIPE)) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
};

}  // namespace

bool WriteAll(int fd, const std::string& data, int timeout_ms) {
  SigpipeBlock no_sigpipe;
  MakeNonBlocking(fd);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // EPIPE: the reader left
    const int left = Remaining(deadline);
    if (left == 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, left) < 0 && errno != EINTR) return false;
    if (p.revents & (POLLERR | POLLHUP)) return false;
  }
  return true;
}

}  // namespace wayland
