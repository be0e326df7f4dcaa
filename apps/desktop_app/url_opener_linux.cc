/*
 * Launches the desktop's opener as a child process and leaves a detached thread to wait for it.
 * The returned value covers the start alone; a later failure of the opener is just logged.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "apps/desktop_app/url_opener.h"

extern char** environ;

namespace desktop_app {

bool OpenUrlWithSystem(const std::string& url) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  // posix_spawnp returns the error number itself, so the message is built from rc and not from
  // errno.
  if (rc != 0) {
    spdlog::error("Could not start xdg-open: {}", std::strerror(rc));
    return false;
  }
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait, which is then repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      spdlog::warn("xdg-open could not open the address");
    }
  }).detach();
  return true;
}

}  // namespace desktop_app
