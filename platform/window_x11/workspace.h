// The desktop's opener: hands a URL to the application registered for its
// scheme and starts an installed application. The Linux backing spawns the
// desktop's own tools (xdg-open, gio, gtk-launch) with the target as one
// argument, or the program itself with its command's words, never through a
// shell; fake_workspace.h records instead.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace window_x11 {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Any thread; return at once. False when nothing could be started; what
  // the started opener then does is not observed. A command line that only
  // holds an address among its words ("firefox https://...") is opened as
  // OpenApplicationAtURL opens it.
  virtual bool OpenURL(const std::string& url) = 0;
  // `path`: a command line, split as a desktop entry's Exec key is split,
  // whose first word is an application's desktop entry (".desktop", by id
  // or inside the applications folders; the further words are its files),
  // an executable file or a program on PATH (run directly with the further
  // words), or any other existing file to open with its default
  // application. A path that names a file as it stands is that file. False
  // for a missing file, and for a file or folder on its way that another
  // local user could have placed or changed (the reason is logged).
  virtual bool OpenApplicationAtURL(const std::string& path) = 0;
  // Why the calling thread's last OpenURL or OpenApplicationAtURL answered
  // false (the line it logged); empty after one that answered true.
  virtual std::string LastFailure() const { return {}; }

  // (target, reason): an opener that OpenURL or OpenApplicationAtURL
  // started (xdg-open, gio, gtk-launch) ended unsuccessfully; a program
  // run directly is not watched. Called on a thread of the workspace's;
  // null stops the reports (none runs after the call returns).
  using OpenerFailureObserver = std::function<void(const std::string&, const std::string&)>;
  virtual void SetOpenerFailureObserver(OpenerFailureObserver observer) {}

  static std::shared_ptr<Workspace> Shared();
};

}  // namespace window_x11
