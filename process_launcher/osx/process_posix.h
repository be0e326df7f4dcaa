// Handle of a child process started by the launcher.
#pragma once

#include <sys/types.h>

#include <atomic>

namespace process_launcher {

// A started child. Dropping a handle never waits for the child in the
// caller's thread and never stops it.
class ProcessInterface {
 public:
  virtual ~ProcessInterface() = default;
  virtual bool IsValid() const = 0;
  virtual bool IsRunning() const = 0;
  // Blocks until the child has exited; true when it has been reaped.
  virtual bool WaitForExit() = 0;
  // True when the child was asked to stop (SIGTERM) or was not running.
  virtual bool Terminate() = 0;
};

class ProcessPosix : public ProcessInterface {
 public:
  explicit ProcessPosix(pid_t pid) : pid_(pid) {}
  // The child runs on; unless WaitForExit reaped it, a background thread
  // reaps it once it exits so that it does not linger as a zombie.
  ~ProcessPosix() override;
  ProcessPosix(const ProcessPosix&) = delete;
  ProcessPosix& operator=(const ProcessPosix&) = delete;

  bool IsValid() const override { return pid_ > 0; }
  bool IsRunning() const override;
  bool WaitForExit() override;
  bool Terminate() override;

  pid_t pid() const { return pid_; }

 private:
  const pid_t pid_;
  std::atomic<bool> reaped_{false};
};

}  // namespace process_launcher
