// Starts a program as a child process and hands it its secure arguments
// (values kept off the command line, such as a session token) on standard
// input: each item followed by the byte 0x1F, then end of input.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "process_launcher/osx/process_posix.h"

namespace process_launcher {

// Separator written after every secure argument.
inline constexpr char kSecureArgumentSeparator = '\x1F';

class ProcessLauncherBase {
 public:
  virtual ~ProcessLauncherBase() = default;
  // Starts `relative_path` resolved against the folder of this process's
  // main executable.
  virtual std::unique_ptr<ProcessInterface> LaunchProcessFromCurrentModulePath(
      const std::string& relative_path, const std::vector<std::string>& args,
      const std::vector<std::string_view>& secure_args, std::string& error) = 0;
  // Starts the program at `path`. On failure returns null and sets `error`.
  virtual std::unique_ptr<ProcessInterface> LaunchProcess(const std::string& path,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<std::string_view>& secure_args,
                                                          std::string& error) = 0;
};

// Runs on the calling thread; blocks only in the spawn and while the child
// takes its input. The child gets only descriptors 0-2 (standard input is the
// pipe; output and error are the caller's), default SIGPIPE handling, an
// empty signal mask and the caller's environment. The secure values are never
// logged and never appear on the command line.
// On Linux: posix_spawn.
class ProcessLauncherOSX : public ProcessLauncherBase {
 public:
  std::unique_ptr<ProcessInterface> LaunchProcessFromCurrentModulePath(
      const std::string& relative_path, const std::vector<std::string>& args,
      const std::vector<std::string_view>& secure_args, std::string& error) override;
  std::unique_ptr<ProcessInterface> LaunchProcess(const std::string& path, const std::vector<std::string>& args,
                                                  const std::vector<std::string_view>& secure_args,
                                                  std::string& error) override;

  // The folder of this process's main executable, free of symbolic links;
  // empty when it cannot be resolved.
  static std::string MainExecutableDirectory();
};

}  // namespace process_launcher
