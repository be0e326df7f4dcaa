#include "process_launcher/osx/process_launcher_osx.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include <spdlog/spdlog.h>

extern char** environ;

namespace process_launcher {
namespace {

// Keeps a pipe end off descriptors 0-2 so that the child's dup2 onto 0 always
// produces a fresh descriptor (and so clears close-on-exec).
int AboveStandardFds(int fd) {
  if (fd > STDERR_FILENO) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Writes everything, retrying short and interrupted writes. A reader that has
// gone away gives EPIPE here instead of a SIGPIPE that would end the caller:
// the signal is blocked in this thread for the write and a pending one that
// the write raised is consumed.
size_t WriteAll(int fd, const std::string& bytes) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  sigset_t pending;
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);

  size_t written = 0;
  bool broken = false;
  while (written < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (broken && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return written;
}

}  // namespace

std::string ProcessLauncherOSX::MainExecutableDirectory() {
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (!resolved) return {};
  std::string path(resolved);
  std::free(resolved);
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::unique_ptr<ProcessInterface> ProcessLauncherOSX::LaunchProcessFromCurrentModulePath(
    const std::string& relative_path, const std::vector<std::string>& args,
    const std::vector<std::string_view>& secure_args, std::string& error) {
  const std::string dir = MainExecutableDirectory();
  if (dir.empty()) {
    // Never start anything from a path that could not be resolved.
    spdlog::error("Resolve executable path failed: {}", errno);
    error = "Create session process failed";
    return nullptr;
  }
  return LaunchProcess(dir == "/" ? "/" + relative_path : dir + "/" + relative_path, args, secure_args, error);
}

std::unique_ptr<ProcessInterface> ProcessLauncherOSX::LaunchProcess(const std::string& path,
                                                                    const std::vector<std::string>& args,
                                                                    const std::vector<std::string_view>& secure_args,
                                                                    std::string& error) {
  // A separator inside a value would shift every later item; start nothing.
  for (size_t i = 0; i < secure_args.size(); ++i) {
    if (secure_args[i].find(kSecureArgumentSeparator) != std::string_view::npos) {
      spdlog::error("Secure argument {} contains the separator byte", i);
      error = "Write secure args failed";
      return nullptr;
    }
  }

  // Close-on-exec, so that no other child spawned meanwhile inherits the
  // write end and keeps this child from seeing end of input.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    spdlog::error("Create pipe failed");
    error = "Create transport failed";
    return nullptr;
  }
  int read_end = AboveStandardFds(fds[0]);
  int write_end = AboveStandardFds(fds[1]);
  if (read_end < 0 || write_end < 0) {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
    spdlog::error("Create pipe failed");
    error = "Create transport failed";
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, read_end, STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, read_end);
  posix_spawn_file_actions_addclose(&actions, write_end);
  // Whatever else the caller has open (without close-on-exec) stays behind.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The caller may ignore SIGPIPE or block signals; the child starts clean.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(read_end);

  if (rc != 0) {
    spdlog::error("Create session process failed: {}", rc);
    error = "Create session process failed";
    close(write_end);
    return nullptr;
  }

  std::string payload;
  for (const auto& item : secure_args) {
    payload.append(item);
    payload.push_back(kSecureArgumentSeparator);
  }
  const size_t written = WriteAll(write_end, payload);
  if (written != payload.size()) {
    spdlog::error("Pipe write failed: {}/{}", written, payload.size());
    error = "Write secure args failed";
  }
  close(write_end);
  return std::make_unique<ProcessPosix>(pid);
}

}  // namespace process_launcher
