#include "process_launcher/osx/process_posix.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

namespace process_launcher {
namespace {

bool Reap(pid_t pid) {
  for (;;) {
    pid_t r = waitpid(pid, nullptr, 0);
    if (r == pid) return true;
    if (r < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

ProcessPosix::~ProcessPosix() {
  if (!IsValid() || reaped_) return;
  const pid_t pid = pid_;
  std::thread([pid] { Reap(pid); }).detach();
}

bool ProcessPosix::IsRunning() const {
  if (!IsValid() || reaped_) return false;
  // A child that has exited but is not reaped yet still answers signal 0;
  // look at its state without reaping it.
  siginfo_t info{};
  if (waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) return false;
  if (kill(pid_, 0) == 0) return true;
  return errno == EPERM;
}

bool ProcessPosix::WaitForExit() {
  if (!IsValid()) return false;
  if (reaped_) return true;
  if (!Reap(pid_)) return false;
  reaped_ = true;
  return true;
}

bool ProcessPosix::Terminate() {
  if (!IsValid()) return false;
  if (!IsRunning()) return true;
  return kill(pid_, SIGTERM) == 0;
}

}  // namespace process_launcher
