// Opening through the desktop's tools, or running a program directly. Each is
// started with posix_spawn(p) and an argument vector (no shell), standard
// input from /dev/null and no other descriptor of ours; a thread reaps it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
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

// The applications folders, most important first: the user's data folder,
// then the system's.
std::vector<std::string> ApplicationDirs() {
  std::vector<std::string> dirs;
  if (const char* home_data = std::getenv("XDG_DATA_HOME"); home_data && *home_data) {
    dirs.push_back(std::string(home_data) + "/applications");
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    dirs.push_back(std::string(home) + "/.local/share/applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream system_dirs(data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(system_dirs, dir, ':');) {
    if (!dir.empty()) dirs.push_back(dir + "/applications");
  }
  return dirs;
}

// A desktop-file id ("org.app.Game.desktop") among the installed entries.
// An entry in a subfolder has the folders in its id, each followed by '-'
// ("kde4/kate.desktop" is "kde4-kate.desktop"); the first folder that has
// the id wins.
std::string FindDesktopEntry(const std::string& id) {
  namespace fs = std::filesystem;
  for (const auto& dir : ApplicationDirs()) {
    std::error_code error;
    const std::string direct = dir + "/" + id;
    if (fs::is_regular_file(direct, error)) return direct;
    fs::recursive_directory_iterator it(
        dir, fs::directory_options::skip_permission_denied | fs::directory_options::follow_directory_symlink,
        error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
      // Links can make loops; the folders of the standard are shallow.
      if (it.depth() > 8) {
        it.disable_recursion_pending();
        continue;
      }
      std::error_code type_error;
      if (!it->is_regular_file(type_error)) continue;
      std::string relative = it->path().lexically_relative(dir).string();
      std::replace(relative.begin(), relative.end(), '/', '-');
      if (relative == id) return it->path().string();
    }
  }
  return {};
}

// "scheme:rest" as an address names it (RFC 3986): a letter, then letters,
// digits, '+', '-' or '.'.
bool HasScheme(const std::string& target) {
  const size_t colon = target.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(target[0])))
    return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(target[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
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
    const bool bare = path.find('/') == std::string::npos;
    if (bare && file.extension() == ".desktop") {
      // An installed entry named by its id; gtk-launch would start even
      // for an id that names nothing, and report that only to itself.
      const std::string entry = FindDesktopEntry(path);
      if (entry.empty()) {
        spdlog::error("Cannot open \"{}\": no such desktop entry", path);
        return false;
      }
      if (OnPath("gio")) return Spawn({"gio", "launch", "--", entry});
      if (OnPath("gtk-launch")) return Spawn({"gtk-launch", "--", file.stem().string()});
      spdlog::error("Cannot open \"{}\": neither gio nor gtk-launch is installed", path);
      return false;
    }
    if (bare && file.extension() != ".desktop") {
      // A program's name runs the program found on PATH; an address with a
      // scheme goes to that scheme's handler.
      if (OnPath(path)) return Spawn({path});
      if (HasScheme(path)) return OpenURL(path);
      spdlog::error("Cannot open \"{}\": no such program on PATH", path);
      return false;
    }
    if (file.extension() == ".desktop") {
      // An entry's name that reads as an option is no entry's.
      const std::string stem = file.stem().string();
      if (stem.empty() || stem[0] == '-') {
        spdlog::error("Refusing to launch a desktop entry whose name is empty or starts with '-'");
        return false;
      }
      std::error_code error;
      if (!std::filesystem::is_regular_file(file, error)) {
        spdlog::error("Cannot open \"{}\": no such file", path);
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
