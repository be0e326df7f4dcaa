/*
 * Gives tests scoped environment variables and folders, child processes and polling waits. A
 * Subprocess merges its environment, forks, and puts the child in a process group of its own; from
 * then on Wait is the one place that reaps it, and Running, Signal, Stop and the destructor all go
 * through it. The exit status is stored once known, and later calls answer from it without
 * touching the pid again. The waits poll against a steady clock, so changes to the wall clock do
 * not affect them.
 */
#include "tests/support/common/test_common.h"

#include <sys/prctl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velmora::test {

SavedEnvironment::SavedEnvironment(std::initializer_list<const char*> names)
    : SavedEnvironment(std::vector<const char*>(names)) {}

SavedEnvironment::SavedEnvironment(const std::vector<const char*>& names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    // An empty optional records that the variable was unset, so the destructor removes it instead
    // of setting it to an empty string.
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
}

SavedEnvironment::~SavedEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

TempDir::TempDir(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X letters in place and needs a writable, zero-terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void KillProcessesOfRuntimeDir(const std::string& runtime_dir) {
  // Entries in /proc/<pid>/environ end with a zero byte. Including it in the search keeps "/tmp/a"
  // from matching a process that uses "/tmp/ab".
  const std::string needle = "XDG_RUNTIME_DIR=" + runtime_dir + '\0';
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    // The digit check comes first, so std::stoi sees only the folders named after a process id.
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == getpid()) continue;
    std::ifstream env(e.path() / "environ");
    const std::string all((std::istreambuf_iterator<char>(env)), {});
    if (all.find(needle) != std::string::npos) kill(std::stoi(name), SIGKILL);
  }
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

Subprocess::Subprocess(Options options) {
  if (options.argv.empty()) throw std::invalid_argument("empty argv");
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Splits at the first '=' only: "A=b=c" becomes A with the value "b=c".
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : options.env) {
    if (v) env[k] = *v; else env.erase(k);
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into these strings, so env_strings must be complete before this loop and outlive
  // the exec calls.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& s : options.argv) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in_pipe[2] = {-1, -1};
  // Close-on-exec keeps both ends out of other programs started meanwhile; a stray copy of the
  // write end would hold off end-of-file after CloseStdin. The dup2 copy in the child does not
  // inherit the flag.
  if (options.pipe_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Own process group, so Stop() reaches the child's children too.
    setpgid(0, 0);
    // The child ends with the test program however that ends (a failed
    // assertion, exit() with the fixture still held, a crash, a kill):
    // no display, broker or sound server is left behind.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would follow, but the parent id
    // has changed by then.
    if (getppid() != parent) _exit(125);
    if (options.pipe_stdin) {
      dup2(in_pipe[0], STDIN_FILENO);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, STDIN_FILENO);
    }
    auto redirect = [](const std::string& path, int fd) {
      if (path.empty()) return;
      int f = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (f >= 0) dup2(f, fd);
    };
    redirect(options.stdout_path, STDOUT_FILENO);
    redirect(options.stderr_path, STDERR_FILENO);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    // Not a path: search PATH.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first, and Stop can signal it
  // right after construction.
  setpgid(pid_, pid_);
  if (options.pipe_stdin) {
    close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
  }
}

Subprocess::~Subprocess() {
  CloseStdin();
  if (Running()) Stop(std::chrono::milliseconds(2000));
}

bool Subprocess::WriteStdin(const std::string& data) {
  if (stdin_fd_ < 0) return false;
  size_t off = 0;
  while (off < data.size()) {
    // A pipe may take only part of the data, so the loop continues from the offset reached.
    ssize_t n = write(stdin_fd_, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

void Subprocess::CloseStdin() {
  if (stdin_fd_ >= 0) {
    close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

bool Subprocess::Signal(int sig) {
  if (!Running()) return false;
  return kill(pid_, sig) == 0;
}

std::optional<int> Subprocess::Wait(std::chrono::milliseconds timeout) {
  // Once the child is reaped its pid may be reused, so the stored status answers from then on.
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // An exit code is kept as it is, and a signal is added to 128: SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0) {
      status_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool Subprocess::Running() {
  return !Wait(std::chrono::milliseconds(0)).has_value();
}

int Subprocess::Stop(std::chrono::milliseconds grace) {
  if (Running()) {
    // The negative pid addresses the whole group; the second call reaches the child even if it has
    // left that group.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (!Wait(grace)) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      Wait(std::chrono::milliseconds(5000));
    }
  }
  return status_.value_or(-1);
}

int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports.
  addr.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // The condition is tested before the clock, so it runs at least once even with a zero
    // time-out, and its own running time is not cut short.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string ExecutableDir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(".") : p.parent_path().string();
}

bool HaveProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream ss(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

int RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The extra entries go first, so a lookup that stops at the first match, as glibc's getenv does,
  // finds them before an inherited variable of the same name.
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  std::vector<char*> env;
  for (auto& e : env_strings) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  // Death by signal gives -1 here, unlike Subprocess::Wait, which answers 128 plus the signal.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace velmora::test
