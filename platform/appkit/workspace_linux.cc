// Opening through the desktop's tools. Each is started with posix_spawnp and
// an argument vector (no shell), standard input from /dev/null and no other
// descriptor of ours; a thread reaps it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/appkit/workspace.h"

extern char** environ;

namespace appkit {
namespace {

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    spdlog::error("Could not start {}: {}", argv[0], std::strerror(error));
    return false;
  }
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// A target that reads as an option would change what the opener does.
bool Acceptable(const std::string& target) {
  if (target.empty() || target[0] == '-') {
    spdlog::error("Refusing to open a target that is empty or starts with '-'");
    return false;
  }
  return true;
}

class LinuxWorkspace : public Workspace {
 public:
  bool OpenURL(const std::string& url) override {
    if (!Acceptable(url)) return false;
    if (OnPath("xdg-open")) return Spawn({"xdg-open", url});
    return Spawn({"gio", "open", url});
  }

  bool OpenApplicationAtURL(const std::string& path) override {
    if (!Acceptable(path)) return false;
    const std::filesystem::path file(path);
    if (file.extension() == ".desktop") {
      if (OnPath("gio")) return Spawn({"gio", "launch", path});
      // gtk-launch takes the entry's name and finds it among the installed ones.
      return Spawn({"gtk-launch", file.stem().string()});
    }
    return OpenURL(path);
  }
};

}  // namespace

std::shared_ptr<Workspace> Workspace::Shared() {
  static auto* shared = new std::shared_ptr<Workspace>(std::make_shared<LinuxWorkspace>());
  return *shared;
}

}  // namespace appkit
