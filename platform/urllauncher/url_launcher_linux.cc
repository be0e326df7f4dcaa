#include <spawn.h>
#include <sys/wait.h>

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
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program_.c_str(), nullptr, nullptr, argv, environ);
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
