#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/urllauncher/url_launcher.h"

extern char** environ;

namespace velmora::platform {
namespace {

class XdgOpenLauncher : public UrlLauncher {
 public:
  explicit XdgOpenLauncher(std::string program) : program_(std::move(program)) {}

  std::optional<std::string> launch(const std::string& url) override {
    if (auto bad = CheckLaunchableUrl(url)) return bad;
    // The address is one argument; it starts with a scheme, so xdg-open
    // never reads it as an option.
    std::string program = program_;
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    // The browser keeps none of this process's descriptors (sockets of the
    // sign-in listener, the secret store's connection, open files): standard
    // input from /dev/null, output and errors as ours, nothing else. It
    // starts with no signal blocked and SIGPIPE at its default.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program_.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return "cannot start " + program_ + ": " + std::strerror(rc);
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return std::nullopt;
  }

 private:
  std::string program_;
};

}  // namespace

std::shared_ptr<UrlLauncher> CreateUrlLauncher() { return std::make_shared<XdgOpenLauncher>("xdg-open"); }

}  // namespace velmora::platform
