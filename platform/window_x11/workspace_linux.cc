// Opening through the desktop's tools, or running a program directly. Each is
// started with posix_spawn(p) and an argument vector (no shell), standard
// input from /dev/null and no other descriptor of ours; a thread reaps it.
//
// An application's target is a command line, split into words as a desktop
// entry's Exec key is split; its first word names what starts. Nothing runs
// that another local user could have placed or changed: the file, every
// folder on the way to it and every link followed must belong to this user
// or to root; a folder others may write to is passed only when it is sticky
// (others can then neither remove nor replace what is ours or root's in
// it), and the file may be writable by neither its group nor others.
// Desktop entries named by path are taken only from the applications
// folders; "file:" addresses are held to the same rule as paths.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktopentry/exec_words.h"
#include "platform/window_x11/workspace.h"

extern char** environ;

namespace window_x11 {
namespace {

namespace fs = std::filesystem;

// Why this thread's last opening answered false (LastFailure).
thread_local std::string t_last_failure;

// Who hears of an opener that ended unsuccessfully.
std::mutex g_observer_mutex;
Workspace::OpenerFailureObserver g_observer;  // guarded by g_observer_mutex

// Logs why an opening answers false, and keeps it for LastFailure.
template <typename... Args>
void Refuse(spdlog::format_string_t<Args...> format, Args&&... args) {
  t_last_failure = fmt::format(format, std::forward<Args>(args)...);
  spdlog::error("{}", t_last_failure);
}

// The first executable `program` on PATH (as posix_spawnp would find it);
// empty when there is none.
std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + program;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return {};
}

bool OnPath(const std::string& program) { return !FindOnPath(program).empty(); }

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

// `path` made absolute and normal as named, without following links.
std::string Normal(const std::string& path) {
  std::error_code error;
  return fs::absolute(path, error).lexically_normal().string();
}

// Whether `path`, as named, lies inside one of the applications folders.
bool InApplicationDirs(const std::string& path) {
  const fs::path file = Normal(path);
  for (const auto& dir : ApplicationDirs()) {
    const fs::path folder = Normal(dir);
    const fs::path relative = file.lexically_relative(folder);
    if (!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".") return true;
  }
  return false;
}

// A desktop-file id ("org.app.Game.desktop") among the installed entries.
// An entry in a subfolder has the folders in its id, each followed by '-'
// ("kde4/kate.desktop" is "kde4-kate.desktop"); the first folder that has
// the id wins.
std::string FindDesktopEntry(const std::string& id) {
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

// Why another local user could have placed or changed `st` (the file,
// folder or link `path`); empty when only this user or root can. What lies
// in a sticky folder belongs to whoever put it there, so the owner check
// of each entry is what keeps another user's entries in /tmp out.
std::string Untrusted(const std::string& path, const struct stat& st) {
  const bool folder = S_ISDIR(st.st_mode);
  const char* what = folder ? "the folder " : S_ISLNK(st.st_mode) ? "the link " : "the file ";
  if (st.st_uid != 0 && st.st_uid != geteuid()) {
    return what + path + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  }
  if (S_ISLNK(st.st_mode)) return {};  // a link's own mode means nothing
  if (st.st_mode & S_IWOTH) {
    // Others may add entries to a sticky folder but not remove or rename
    // those of anyone else.
    if (folder && (st.st_mode & S_ISVTX)) return {};
    return what + path + " is writable by other users";
  }
  // A folder writable by a group of the system's (/usr/local as root:staff)
  // is the administrators'; a program its group may rewrite is not.
  if (!folder && (st.st_mode & S_IWGRP)) return what + path + " is writable by its group";
  return {};
}

// Resolves `path` one name at a time, following links, and checks the file
// and every folder looked into on the way (Untrusted). Answers the resolved
// path, or nothing with the reason in `why` (`missing` set when the reason
// is that nothing is there).
std::optional<std::string> TrustedPath(const std::string& path, std::string* why, bool* missing) {
  *missing = false;
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    std::error_code error;
    absolute = fs::current_path(error).string() + "/" + path;
    if (error) {
      *why = "the current folder cannot be read";
      return std::nullopt;
    }
  }
  // Names still to walk, the next one last.
  std::vector<std::string> pending;
  auto push = [&pending](const std::string& text) {
    std::vector<std::string> names;
    std::stringstream parts(text);
    for (std::string name; std::getline(parts, name, '/');) {
      if (!name.empty() && name != ".") names.push_back(name);
    }
    pending.insert(pending.end(), names.rbegin(), names.rend());
  };
  push(absolute);
  struct stat st {};
  std::string current = "/";
  if (lstat("/", &st) != 0) {
    *why = "the root folder cannot be read";
    return std::nullopt;
  }
  if (std::string reason = Untrusted("/", st); !reason.empty()) {
    *why = reason;
    return std::nullopt;
  }
  int links = 0;
  while (!pending.empty()) {
    const std::string name = pending.back();
    pending.pop_back();
    if (name == "..") {
      // `current` is resolved already, so its parent is the real one.
      const size_t slash = current.rfind('/');
      current = slash == 0 ? "/" : current.substr(0, slash);
      continue;
    }
    const std::string next = current == "/" ? "/" + name : current + "/" + name;
    if (lstat(next.c_str(), &st) != 0) {
      *missing = errno == ENOENT || errno == ENOTDIR;
      *why = *missing ? "no such file" : next + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      // The link's folder is checked already; a link another user put in
      // a sticky folder is theirs to point anywhere. Where it points is
      // walked.
      if (std::string reason = Untrusted(next, st); !reason.empty()) {
        *why = reason;
        return std::nullopt;
      }
      if (++links > 40) {
        *why = "too many links";
        return std::nullopt;
      }
      std::string target(PATH_MAX, '\0');
      const ssize_t size = readlink(next.c_str(), target.data(), target.size());
      if (size < 0 || static_cast<size_t>(size) >= target.size()) {
        *why = next + ": the link cannot be read";
        return std::nullopt;
      }
      target.resize(static_cast<size_t>(size));
      if (!target.empty() && target[0] == '/') current = "/";
      push(target);
      continue;
    }
    const bool folder = S_ISDIR(st.st_mode);
    if (std::string reason = Untrusted(next, st); !reason.empty()) {
      *why = reason;
      return std::nullopt;
    }
    if (!folder && !pending.empty()) {
      *missing = true;
      *why = "no such file";
      return std::nullopt;
    }
    current = next;
  }
  return current;
}

// `target` resolved and checked, or nothing after an error line.
std::optional<std::string> CheckedTarget(const std::string& target) {
  std::string why;
  bool missing = false;
  auto resolved = TrustedPath(target, &why, &missing);
  if (resolved) return resolved;
  if (missing) {
    Refuse("Cannot open \"{}\": no such file", target);
  } else {
    Refuse("Refusing to open \"{}\": another local user could have placed or changed it ({})", target,
                  why);
  }
  return std::nullopt;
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

// The local path a "file:" address names ("file:///p", "file://localhost/p"
// or "file:/p"), percent-decoded; nothing when it names another computer,
// holds a broken escape or a NUL. Query and fragment are no part of it.
std::optional<std::string> FileUrlPath(const std::string& url) {
  std::string rest = url.substr(5);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.rfind("//", 0) == 0) {
    const size_t slash = rest.find('/', 2);
    const std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    std::string lower = host;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!host.empty() && lower != "localhost") return std::nullopt;
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size() || !std::isxdigit(static_cast<unsigned char>(rest[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(rest[i + 2])))
      return std::nullopt;
    const char c = static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
    if (c == '\0') return std::nullopt;
    path += c;
    i += 2;
  }
  return path;
}

bool IsFileUrl(const std::string& target) {
  if (target.size() < 5 || target[4] != ':') return false;
  std::string scheme = target.substr(0, 4);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "file";
}

// Starts `argv`: with an empty `program`, argv[0] is looked up on PATH (the
// desktop's tools); otherwise `program` is the file that runs. A non-empty
// `watched` (the target a desktop tool opens) reports the tool's
// unsuccessful end to the observer.
bool Spawn(const std::vector<std::string>& argv, const std::string& program = {},
           const std::string& watched = {}) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int error =
      program.empty() ? posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                      : posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    Refuse("Could not start {}: {}", argv[0], std::strerror(error));
    return false;
  }
  std::thread([pid, watched, tool = argv[0]] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (watched.empty() || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
    const std::string reason =
        WIFEXITED(status) ? fmt::format("{} could not open \"{}\" (exit status {})", tool, watched,
                                        WEXITSTATUS(status))
                          : fmt::format("{} ended before it opened \"{}\"", tool, watched);
    spdlog::error("{}", reason);
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    if (g_observer) g_observer(watched, reason);
  }).detach();
  return true;
}

// A target that reads as an option would change what the opener does.
bool Acceptable(const std::string& target) {
  if (target.empty() || target[0] == '-') {
    Refuse("Refusing to open a target that is empty or starts with '-'");
    return false;
  }
  return true;
}

// The desktop's launcher for an entry's file, with the command's further
// words as the entry's files; `stem` is the entry's name for gtk-launch.
bool LaunchEntry(const std::string& entry, const std::string& stem, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  if (OnPath("gio")) {
    argv = {"gio", "launch", "--", entry};
  } else if (OnPath("gtk-launch")) {
    // gtk-launch takes the entry's name and finds it among the installed ones.
    argv = {"gtk-launch", "--", stem};
  } else {
    Refuse("Cannot open \"{}\": neither gio nor gtk-launch is installed", entry);
    return false;
  }
  argv.insert(argv.end(), args.begin(), args.end());
  return Spawn(argv, {}, entry);
}

// Hands an address (or a file, to open by its type) to the desktop's opener.
bool OpenAddress(const std::string& url) {
  if (!Acceptable(url)) return false;
  if (OnPath("xdg-open")) return Spawn({"xdg-open", url}, {}, url);
  return Spawn({"gio", "open", url}, {}, url);
}

class LinuxWorkspace : public Workspace {
 public:
  std::string LastFailure() const override { return t_last_failure; }

  void SetOpenerFailureObserver(OpenerFailureObserver observer) override {
    std::lock_guard<std::mutex> lock(g_observer_mutex);
    g_observer = std::move(observer);
  }

  bool OpenURL(const std::string& url) override {
    t_last_failure.clear();
    // A file's address opens the file as its path would: only when no
    // other local user could have placed or changed it.
    if (IsFileUrl(url)) {
      const auto path = FileUrlPath(url);
      if (!path) {
        Refuse("Refusing to open \"{}\": it names no file on this computer", url);
        return false;
      }
      const auto resolved = CheckedTarget(*path);
      if (!resolved) return false;
      return OpenAddress(*resolved);
    }
    // A command line that merely holds an address among its words
    // ("firefox https://example.test") starts its program.
    struct stat st {};
    if (!HasScheme(url) && stat(url.c_str(), &st) != 0) {
      if (auto words = velmora::platform::SplitExecWords(url); words && words->size() > 1) {
        return OpenApplicationAtURL(url);
      }
    }
    return OpenAddress(url);
  }

  bool OpenApplicationAtURL(const std::string& command) override {
    t_last_failure.clear();
    if (!Acceptable(command)) return false;
    // A path that names a file as it stands is that file (paths with
    // spaces, stored before commands had arguments); anything else is a
    // command line.
    std::vector<std::string> words;
    struct stat st {};
    if (command.find('/') != std::string::npos && stat(command.c_str(), &st) == 0) {
      words = {command};
    } else if (auto split = velmora::platform::SplitExecWords(command)) {
      words = std::move(*split);
    } else {
      Refuse("Cannot open \"{}\": its quotes are not closed or escape something they cannot", command);
      return false;
    }
    if (words.empty() || !Acceptable(words[0])) return false;
    const std::string& program = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const fs::path file(program);

    if (program.find('/') == std::string::npos) {
      if (file.extension() == ".desktop") {
        // An installed entry named by its id; gtk-launch would start even
        // for an id that names nothing, and report that only to itself.
        const std::string entry = FindDesktopEntry(program);
        if (entry.empty()) {
          Refuse("Cannot open \"{}\": no such desktop entry", program);
          return false;
        }
        if (!CheckedTarget(entry)) return false;
        return LaunchEntry(entry, file.stem().string(), args);
      }
      // A program's name runs the program found on PATH; an address with a
      // scheme goes to that scheme's handler.
      if (const std::string found = FindOnPath(program); !found.empty()) {
        auto resolved = CheckedTarget(found);
        if (!resolved) return false;
        return Spawn(words, *resolved);
      }
      if (HasScheme(command)) return OpenAddress(command);
      Refuse("Cannot open \"{}\": no such program on PATH", program);
      return false;
    }

    if (file.extension() == ".desktop") {
      // An entry's name that reads as an option is no entry's.
      const std::string stem = file.stem().string();
      if (stem.empty() || stem[0] == '-') {
        Refuse("Refusing to launch a desktop entry whose name is empty or starts with '-'");
        return false;
      }
      if (!InApplicationDirs(program)) {
        Refuse("Refusing to launch \"{}\": a desktop entry is launched only from the applications folders",
                      program);
        return false;
      }
      auto resolved = CheckedTarget(program);
      if (!resolved) return false;
      std::error_code error;
      if (!fs::is_regular_file(*resolved, error)) {
        Refuse("Cannot open \"{}\": no such file", program);
        return false;
      }
      return LaunchEntry(Normal(program), stem, args);
    }

    auto resolved = CheckedTarget(program);
    if (!resolved) return false;
    // A program runs by itself with the command's words; xdg-open would
    // only open it as a document.
    if (stat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(resolved->c_str(), X_OK) == 0) {
      return Spawn(words, *resolved);
    }
    if (!args.empty()) {
      Refuse("Cannot open \"{}\" with arguments: it is not a program", program);
      return false;
    }
    return OpenAddress(Normal(program));
  }
};

}  // namespace

std::shared_ptr<Workspace> Workspace::Shared() {
  static auto* shared = new std::shared_ptr<Workspace>(std::make_shared<LinuxWorkspace>());
  return *shared;
}

}  // namespace window_x11
