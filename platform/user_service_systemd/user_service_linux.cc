// Linux backing of agent registration: a systemd user unit where a user
// manager runs, otherwise an XDG autostart entry plus a direct start.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "platform/desktopentry/desktop_quote.h"
#include "platform/private_folder/private_folder.h"
#include "platform/user_service_systemd/user_service.h"
#include "platform/local_ipc/local_ipc.h"

extern char** environ;

namespace velmora::user_service {
namespace {

constexpr auto kStartWait = std::chrono::seconds(5);

std::string MainExecutableDirectory() {
  char* resolved = realpath("/proc/self/exe", nullptr);
  if (!resolved) return {};
  std::string path(resolved);
  std::free(resolved);
  return path.substr(0, path.rfind('/'));
}

std::string ConfigHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/.config";
  return {};
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << content;
    if (!out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0;
}

struct Definition {
  std::string label;
  std::string program;       // absolute path
  std::string mach_service;  // socket name in the runtime folder
};

// Reads "<label>.agent" beside the main executable; nothing when absent.
std::optional<Definition> ReadDefinition(const std::string& plist_name) {
  Definition d;
  d.label = plist_name;
  if (d.label.size() > 6 && d.label.substr(d.label.size() - 6) == ".plist") d.label.resize(d.label.size() - 6);
  const std::string dir = MainExecutableDirectory();
  if (dir.empty() || d.label.empty() || d.label.find('/') != std::string::npos) return std::nullopt;
  std::ifstream in(dir + "/" + d.label + ".agent");
  if (!in) return std::nullopt;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Program=", 0) == 0) d.program = line.substr(8);
    if (line.rfind("MachService=", 0) == 0) d.mach_service = line.substr(12);
  }
  if (d.program.empty()) return std::nullopt;
  if (d.program[0] != '/') d.program = dir + "/" + d.program;
  return d;
}

// Whether the service's socket accepts a connection.
bool ServiceAnswers(const std::string& mach_service) {
  const std::string dir = local_ipc::RuntimeDirectory();
  if (dir.empty() || mach_service.empty()) return false;
  const std::string path = dir + "/" + mach_service;
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking: a stopped service's full backlog must not hang the probe.
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

bool WaitForService(const std::string& mach_service) {
  if (mach_service.empty()) return true;
  const auto deadline = std::chrono::steady_clock::now() + kStartWait;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ServiceAnswers(mach_service)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

// Spawns without a shell; standard streams on /dev/null except stdout, which
// is captured into `output` when given. With `detach`, the child gets its own
// session and is reaped in the background; otherwise it is waited for and its
// exit code returned (-1 when it could not be started).
int Run(const std::vector<std::string>& args, std::string* output, bool detach) {
  int out_pipe[2] = {-1, -1};
  if (output && pipe2(out_pipe, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | (detach ? POSIX_SPAWN_SETSID : 0));
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (output) close(out_pipe[1]);
  if (rc != 0) {
    if (output) close(out_pipe[0]);
    return -1;
  }
  if (output) {
    char buf[512];
    ssize_t n;
    while ((n = read(out_pipe[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
      if (n > 0) output->append(buf, n);
    }
    close(out_pipe[0]);
  }
  auto reap = [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
  };
  if (detach) {
    std::thread([reap] { reap(); }).detach();
    return 0;
  }
  const int status = reap();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Quotes a path for a systemd ExecStart= line.
std::string SystemdQuote(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// How every unit this program writes begins.
constexpr std::string_view kUnitHead = "[Unit]\nDescription=Velmora background service\n";

bool HaveUserManager() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && Exists(std::string(runtime) + "/systemd/private");
}

// Hands the user manager the desktop session this process runs in: a
// desktop that did not (or a service enabled from a terminal) would start
// the service without its display, compositor or session bus.
void ImportDesktopSession() {
  std::vector<std::string> argv = {"systemctl", "--user", "import-environment"};
  for (const char* name : kDesktopSessionVariables) {
    const char* value = std::getenv(name);
    if (value && *value) argv.push_back(name);
  }
  if (argv.size() > 3 && Run(argv, nullptr, false) != 0) {
    spdlog::warn("The user manager did not take the desktop session's variables");
  }
}

class LinuxAgentService : public AppService {
 public:
  explicit LinuxAgentService(const std::string& plist_name) : definition_(ReadDefinition(plist_name)) {
    if (definition_) label_ = definition_->label;
  }

  Status status() override {
    if (!definition_) return Status::kNotFound;
    if (HaveUserManager()) {
      std::string out;
      Run({"systemctl", "--user", "is-enabled", Unit()}, &out, false);
      return out.rfind("enabled", 0) == 0 ? Status::kEnabled : Status::kNotRegistered;
    }
    return Exists(AutostartEntry()) ? Status::kEnabled : Status::kNotRegistered;
  }

  bool Register(std::string* error) override {
    if (!definition_) return Fail(error, "The agent definition was not found beside the executable");
    const std::string config = ConfigHome();
    if (config.empty()) return Fail(error, "No configuration folder (HOME is not set)");
    if (HaveUserManager()) {
      const std::string dir = config + "/systemd/user";
      // Earlier versions enabled the unit at default.target, before the
      // desktop has given the user manager its display; that link would
      // start the service too early, or point at a copy removed below.
      RemoveLink(dir + "/default.target.wants/" + Unit());
      if (Exists(PackagedUnit())) {
        // An installed package brings the unit; a copy of ours in the user's
        // folder would shadow it (and keep an older program's path).
        RemoveOwnUserUnit(dir + "/" + Unit());
      } else if (!velmora::platform::MakeMissingFolders(dir) || !WriteFileAtomically(dir + "/" + Unit(), UnitFile())) {
        return Fail(error, "Cannot write the user unit " + Unit());
      }
      Run({"systemctl", "--user", "daemon-reload"}, nullptr, false);
      ImportDesktopSession();
      if (Run({"systemctl", "--user", "enable", "--now", Unit()}, nullptr, false) != 0) {
        return Fail(error, "systemctl could not enable " + Unit());
      }
    } else {
      if (!velmora::platform::MakeMissingFolders(config + "/autostart") || !WriteFileAtomically(AutostartEntry(), DesktopEntry())) {
        return Fail(error, "Cannot write the autostart entry " + AutostartEntry());
      }
      if (!ServiceAnswers(definition_->mach_service) && Run({definition_->program}, nullptr, true) != 0) {
        return Fail(error, "Cannot start " + definition_->program);
      }
    }
    if (!WaitForService(definition_->mach_service)) return Fail(error, "The service did not start");
    return true;
  }

  bool Unregister(std::string* error) override {
    if (!definition_) return Fail(error, "The agent definition was not found beside the executable");
    if (HaveUserManager()) {
      if (Run({"systemctl", "--user", "disable", Unit()}, nullptr, false) != 0) {
        return Fail(error, "systemctl could not disable " + Unit());
      }
      return true;
    }
    if (unlink(AutostartEntry().c_str()) != 0 && errno != ENOENT) {
      return Fail(error, "Cannot remove the autostart entry " + AutostartEntry());
    }
    return true;
  }

 private:
  static bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
  }
  std::string Unit() const { return label_ + ".service"; }
  // The unit an installed package ships: <prefix>/lib/systemd/user beside
  // the program's <prefix>/lib/<name> folder.
  std::string PackagedUnit() const { return MainExecutableDirectory() + "/../systemd/user/" + Unit(); }
  static void RemoveOwnUserUnit(const std::string& path) {
    std::ifstream in(path);
    std::string head(kUnitHead.size(), '\0');
    if (in.read(head.data(), static_cast<std::streamsize>(head.size())) && head == kUnitHead) {
      in.close();
      unlink(path.c_str());
    }
  }
  static void RemoveLink(const std::string& path) {
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
  }
  std::string AutostartEntry() const { return ConfigHome() + "/autostart/" + label_ + ".desktop"; }
  // Started with the graphical session, once the desktop has handed the
  // user manager its DISPLAY and XAUTHORITY, and stopped when it ends. The
  // host sessions it started are in its control group: a service that stops
  // or crashes takes them with it, so a restarted one starts clean.
  std::string UnitFile() const {
    return std::string(kUnitHead) +
           "PartOf=graphical-session.target\nAfter=graphical-session.target\n\n[Service]\nExecStart=" +
           SystemdQuote(definition_->program) +
           "\nRestart=on-failure\nKillMode=control-group\n\n[Install]\nWantedBy=graphical-session.target\n";
  }
  std::string DesktopEntry() const {
    return "[Desktop Entry]\nType=Application\nName=Velmora background service\nExec=" +
           platform::DesktopQuote(definition_->program) + "\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
  }

  std::optional<Definition> definition_;
  std::string label_;
};

}  // namespace

std::vector<std::string> DesktopSessionEnvironment() {
  std::vector<std::string> variables;
  if (!HaveUserManager()) return variables;
  std::string out;
  if (Run({"systemctl", "--user", "show-environment"}, &out, false) != 0) return variables;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    // A value systemctl had to quote ($'...' or '...') is none of a
    // desktop's usual ones; it is left out rather than read wrong.
    if (value.empty() || value[0] == '\'' || value.rfind("$'", 0) == 0) continue;
    for (const char* wanted : kDesktopSessionVariables) {
      if (name == wanted) variables.push_back(line);
    }
  }
  return variables;
}

std::unique_ptr<AppService> AppService::AgentService(const std::string& plist_name) {
  return std::make_unique<LinuxAgentService>(plist_name);
}

}  // namespace velmora::user_service
