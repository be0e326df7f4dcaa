// Starting the session program for a host session so that it cannot outlive
// the service: it is asked to end (SIGTERM) when the service ends, however
// it ends (SIGKILL and crashes included), through the kernel's parent-death
// signal. That signal follows the thread that started the child, so every
// host session is started on one thread of the starter's own, which lives as
// long as the starter.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace background_service {

class HostProcessStarter {
 public:
  // `desktop_environment`, when given, is asked at every start for
  // "NAME=value" entries that replace the service's own: the desktop session
  // the user manager knows now, which a service started before the desktop
  // handed it over lacks.
  explicit HostProcessStarter(std::string program,
                              std::function<std::vector<std::string>()> desktop_environment = nullptr);
  // Joins the starting thread: every process it started gets its
  // parent-death signal then, so destroy the starter after the sessions
  // have been ended.
  ~HostProcessStarter();
  HostProcessStarter(const HostProcessStarter&) = delete;
  HostProcessStarter& operator=(const HostProcessStarter&) = delete;

  // Starts the program without arguments (host mode), its standard input a
  // pipe that receives `items`, each followed by the separator byte, and is
  // then closed; standard output and error are the service's, nothing else
  // is inherited, signals start unblocked and at their defaults. Answers
  // the process id, or -1 with `error` set. Any thread; waits for the start.
  pid_t Start(const std::vector<std::string>& items, std::string* error);

 private:
  void Run();

  const std::string program_;
  const std::function<std::vector<std::string>()> desktop_environment_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool ending_ = false;
  std::thread thread_;  // last: started once the rest exists
};

}  // namespace background_service
