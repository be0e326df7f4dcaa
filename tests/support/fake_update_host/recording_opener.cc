/*
 * Writes an executable shell script named xdg-open into a temporary directory and puts that
 * directory first on PATH, so a lookup of the name finds the script. The arguments come back
 * through the record file, whose existence is what called() tests and WaitForCall() polls for.
 */
#include "tests/support/fake_update_host/recording_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace velmora::test {

RecordingOpener::RecordingOpener() : dir_("velmora-opener"), record_(dir_.File("calls")) {
  const std::string script = dir_.File("xdg-open");
  // Written whole to a temporary name, then renamed, so a reader never sees
  // half a record.
  WriteFile(script,
            "#!/bin/sh\n"
            ": > '" + record_ + ".tmp'\n"
            "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record_ + ".tmp'; done\n"
            "mv '" + record_ + ".tmp' '" + record_ + "'\n");
  chmod(script.c_str(), 0755);
  if (const char* path = std::getenv("PATH")) old_path_ = path;
  // Without an earlier PATH no colon is added, because an empty entry would mean the current
  // directory.
  const std::string path = dir_.path() + (old_path_ ? ":" + *old_path_ : std::string());
  setenv("PATH", path.c_str(), 1);
}

RecordingOpener::~RecordingOpener() {
  // A PATH that was unset is removed again, not left empty.
  if (old_path_) {
    setenv("PATH", old_path_->c_str(), 1);
  } else {
    unsetenv("PATH");
  }
}

bool RecordingOpener::called() const { return access(record_.c_str(), F_OK) == 0; }

std::optional<std::vector<std::string>> RecordingOpener::WaitForCall(
    std::chrono::milliseconds timeout) const {
  if (!WaitUntil([&] { return called(); }, timeout)) return std::nullopt;
  std::vector<std::string> args;
  std::stringstream lines(ReadFile(record_));
  std::string line;
  while (std::getline(lines, line)) args.push_back(line);
  return args;
}

}  // namespace velmora::test
