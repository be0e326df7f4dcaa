#include "apps/background_service/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <string_view>

#include <spdlog/spdlog.h>

#include "process_launcher/osx/process_launcher_osx.h"

extern char** environ;

namespace background_service {
namespace {

// Keeps a descriptor off 0-2, so that the child's dup2 onto 0 always makes a
// fresh descriptor (which clears close-on-exec).
int AboveStandardFds(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

bool Pipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = AboveStandardFds(fds[0]);
  fds[1] = AboveStandardFds(fds[1]);
  if (fds[0] >= 0 && fds[1] >= 0) return true;
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
  return false;
}

void CloseFrom(unsigned first, unsigned last) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  for (unsigned fd = first; fd <= last && fd < 65536; ++fd) close(static_cast<int>(fd));
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void Child(const char* program, char* const* envp, pid_t parent, int input, int status) {
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int error = 0;
  // Ended with the service, even when nothing of it is left to say so.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) error = errno;
  // The service ended before the signal was armed: nobody would end this.
  if (error == 0 && getppid() != parent) error = ESRCH;
  if (error == 0 && dup2(input, STDIN_FILENO) < 0) error = errno;
  if (error == 0) {
    // Nothing else of the service's stays open, but the status pipe until
    // the exec closes it.
    CloseFrom(STDERR_FILENO + 1, static_cast<unsigned>(status) - 1);
    CloseFrom(static_cast<unsigned>(status) + 1, ~0U);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    execve(program, argv, envp);
    error = errno;
  }
  while (write(status, &error, sizeof(error)) < 0 && errno == EINTR) {
  }
  _exit(127);
}

size_t WriteAll(int fd, const std::string& bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    written += static_cast<size_t>(n);
  }
  return written;
}

// The service's environment with `overrides` ("NAME=value") in place of
// the entries of the same names.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    const bool replaced = std::any_of(overrides.begin(), overrides.end(), [&](const std::string& o) {
      return o.size() > name.size() && o.compare(0, name.size(), name) == 0 && o[name.size()] == '=';
    });
    if (!replaced) entries.emplace_back(text);
  }
  entries.insert(entries.end(), overrides.begin(), overrides.end());
  return entries;
}

// On the starting thread.
pid_t Spawn(const std::string& program, const std::string& payload,
            const std::vector<std::string>& overrides, std::string* error) {
  // Made before the fork: the child may only call what is safe there.
  const std::vector<std::string> environment = Environment(overrides);
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  int input[2], status[2];
  if (!Pipe(input)) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return -1;
  }
  if (!Pipe(status)) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(input[0]);
    close(input[1]);
    return -1;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) Child(program.c_str(), envp.data(), parent, input[0], status[1]);
  const int fork_error = errno;
  close(input[0]);
  close(status[1]);
  if (pid < 0) {
    close(input[1]);
    close(status[0]);
    *error = std::string("cannot start a process: ") + std::strerror(fork_error);
    return -1;
  }
  // The status pipe closes at the exec; a number on it is why there was none.
  int child_error = 0;
  ssize_t n;
  while ((n = read(status[0], &child_error, sizeof(child_error))) < 0 && errno == EINTR) {
  }
  close(status[0]);
  if (n > 0) {
    close(input[1]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    *error = "cannot start " + program + ": " + std::strerror(child_error);
    return -1;
  }
  // SIGPIPE is blocked on this thread: a child that ended gives EPIPE.
  if (const size_t written = WriteAll(input[1], payload); written != payload.size()) {
    spdlog::warn("The session program took {} of {} bytes of its input", written, payload.size());
  }
  close(input[1]);
  return pid;
}

}  // namespace

HostProcessStarter::HostProcessStarter(std::string program,
                                       std::function<std::vector<std::string>()> desktop_environment)
    : program_(std::move(program)),
      desktop_environment_(std::move(desktop_environment)),
      thread_([this] { Run(); }) {}

HostProcessStarter::~HostProcessStarter() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void HostProcessStarter::Run() {
  pthread_setname_np(pthread_self(), "host-starter");
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

pid_t HostProcessStarter::Start(const std::vector<std::string>& items, std::string* error) {
  std::string payload;
  for (const auto& item : items) {
    // A separator inside a value would shift every later item.
    if (item.find(process_launcher::kSecureArgumentSeparator) != std::string::npos) {
      *error = "an item holds the separator byte";
      return -1;
    }
    payload += item;
    payload += process_launcher::kSecureArgumentSeparator;
  }
  std::promise<std::pair<pid_t, std::string>> done;
  auto result = done.get_future();
  {
    std::lock_guard lock(mutex_);
    if (ending_) {
      *error = "the service is ending";
      return -1;
    }
    jobs_.emplace_back([&] {
      std::string why;
      const std::vector<std::string> overrides =
          desktop_environment_ ? desktop_environment_() : std::vector<std::string>{};
      const pid_t pid = Spawn(program_, payload, overrides, &why);
      done.set_value({pid, why});
    });
  }
  wake_.notify_one();
  auto [pid, why] = result.get();
  if (pid < 0) *error = why;
  return pid;
}

}  // namespace background_service
