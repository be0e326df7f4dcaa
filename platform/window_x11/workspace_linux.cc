// Opening through the desktop's tools, or running a program directly. Each is
// started with posix_spawn(p) and an argument vector (no shell), standard
// input from /dev/null and no other descriptor of ours; a thread reaps it.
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

#include "platform/window_x11/workspace.h"

extern char** environ;

namespace window_x11 {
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

// `search_path`: look the program up on PATH (the desktop's tools); without
// it argv[0] is the program's own path.
bool Spawn(const std::vector<std::string>& argv, bool search_path = true) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int error =
      search_path ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                  : posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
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
      // An entry's name that reads as an option is no entry's.
      const std::string stem = file.stem().string();
      if (stem.empty() || stem[0] == '-') {
        spdlog::error("Refusing to launch a desktop entry whose name is empty or starts with '-'");
        return false;
      }
      if (OnPath("gio")) return Spawn({"gio", "launch", "--", path});
      // gtk-launch takes the entry's name and finds it among the installed ones.
      return Spawn({"gtk-launch", "--", stem});
    }
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (error || !std::filesystem::exists(status)) {
      spdlog::error("Cannot open \"{}\": no such file", path);
      return false;
    }
    // A program runs by itself, with no arguments; xdg-open would only open
    // it as a document.
    if (std::filesystem::is_regular_file(status) && access(path.c_str(), X_OK) == 0) {
      return Spawn({std::filesystem::absolute(file).string()}, /*search_path=*/false);
    }
    return OpenURL(path);
  }
};

}  // namespace

std::shared_ptr<Workspace> Workspace::Shared() {
  static auto* shared = new std::shared_ptr<Workspace>(std::make_shared<LinuxWorkspace>());
  return *shared;
}

}  // namespace window_x11
