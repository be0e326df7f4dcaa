// Helpers shared by the tests: temporary folders, child processes, free
// loopback ports and polling waits. Test code only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "velmora-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Puts these environment variables back as they were when it goes away,
// however the test ends.
class SavedEnvironment {
 public:
  explicit SavedEnvironment(std::initializer_list<const char*> names);
  explicit SavedEnvironment(const std::vector<const char*>& names);
  ~SavedEnvironment();
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

// Kills (SIGKILL) every process but this one whose environment sets
// XDG_RUNTIME_DIR to `runtime_dir`: what a test started and left running.
void KillProcessesOfRuntimeDir(const std::string& runtime_dir);

// A child process started without a shell. Standard input is a pipe the test
// writes to; standard output and error go to files (or are inherited when no
// file is given). The child is killed and reaped when the object goes away,
// and killed when the thread that started it ends (the test program's exit
// or crash included): start it from a thread that outlives it.
class Subprocess {
 public:
  struct Options {
    std::vector<std::string> argv;
    // Variables set (or, with an empty optional, removed) on top of the
    // test's own environment.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdout_path;
    std::string stderr_path;
    std::string cwd;
    bool pipe_stdin = true;
  };

  explicit Subprocess(Options options);
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  bool WriteStdin(const std::string& data);
  void CloseStdin();
  // Sends a signal; returns false when the process is gone.
  bool Signal(int sig);
  // Waits for the exit; returns the exit status (128 + signal when killed),
  // or nothing on time-out.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  // SIGTERM, then SIGKILL after the grace period.
  int Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// Polls pred every 10 ms until it holds or the time-out passes.
bool WaitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Directory of the running test executable (<build>/bin).
std::string ExecutableDir();

// Whether a program can be found on PATH.
bool HaveProgram(const std::string& name);

// Runs `argv` (looked up on PATH) with the environment plus `extra_env`
// ("NAME=value"), waits, and answers its exit status (-1 when it could not
// run or was killed).
int RunCommand(const std::vector<std::string>& argv,
               const std::vector<std::string>& extra_env = {});

}  // namespace velmora::test
