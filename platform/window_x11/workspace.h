// The desktop's opener: hands a URL to the application registered for its
// scheme and starts an installed application. The Linux backing spawns the
// desktop's own tools (xdg-open, gio, gtk-launch) with the target as one
// argument, or the program itself, never through a shell; fake_workspace.h
// records instead.
#pragma once

#include <memory>
#include <string>

namespace window_x11 {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Any thread; return at once. False when nothing could be started; what
  // the started opener then does is not observed.
  virtual bool OpenURL(const std::string& url) = 0;
  // `path`: an application's desktop entry (".desktop"), an executable
  // file (run directly, without arguments), or any other existing file to
  // open with its default application. False for a missing file.
  virtual bool OpenApplicationAtURL(const std::string& path) = 0;

  static std::shared_ptr<Workspace> Shared();
};

}  // namespace window_x11
