/*
 * Runs gst-launch-1.0 as a child process that publishes a uniquely named video node, then polls
 * pw-dump until that name shows up and keeps the node's id. Child processes get their PipeWire
 * variables from PipeWireEnv, whereas UsePipeWireOf changes those of the test process itself. A
 * constructor that fails leaves the id at 0 and puts the reason in error_, so ok() has to be
 * checked before the id is used.
 */
#include "tests/support/pipewire/test_video_source.h"

#include <nlohmann/json.hpp>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstring>

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

std::map<std::string, std::optional<std::string>> PipeWireEnv(const PulseServer& server) {
  return {{"PIPEWIRE_RUNTIME_DIR", server.runtime_dir()},
          {"XDG_RUNTIME_DIR", server.runtime_dir()},
          {"PIPEWIRE_REMOTE", std::nullopt},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt}};
}

// The id of the node named `name`, from pw-dump's objects; 0 when none.
uint32_t FindNode(const PulseServer& server, const std::string& name, const std::string& folder) {
  // Output files are appended to: each dump starts afresh.
  std::filesystem::remove(folder + "/dump.json");
  Subprocess::Options options;
  options.argv = {"pw-dump"};
  options.env = PipeWireEnv(server);
  options.stdout_path = folder + "/dump.json";
  options.stderr_path = "/dev/null";
  options.pipe_stdin = false;
  Subprocess dump(options);
  // A dump that fails or takes too long counts as "no node yet": the constructor's polling simply
  // tries again.
  if (dump.Wait(5s) != 0) return 0;
  // The last argument turns parse exceptions off. Broken JSON gives a discarded value, which is
  // not an array and so ends in 0.
  const auto objects = nlohmann::json::parse(ReadFile(folder + "/dump.json"), nullptr, false);
  if (!objects.is_array()) return 0;
  for (const auto& o : objects) {
    if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Node") continue;
    const auto info = o.find("info");
    // Reading a missing key of a const object with operator[] is undefined, so "props" is checked
    // first.
    if (info == o.end() || !info->is_object() || !info->contains("props")) continue;
    const auto& props = (*info)["props"];
    if (props.is_object() && props.value("node.name", "") == name) return o.value("id", 0u);
  }
  return 0;
}

// Serves the error text only: it reads the dump that the last FindNode left and lists its nodes as
// "42 name; ".
std::string NodeNames(const std::string& file) {
  const auto objects = nlohmann::json::parse(ReadFile(file), nullptr, false);
  if (!objects.is_array()) return "(unreadable)";
  std::string names;
  for (const auto& o : objects) {
    if (!o.is_object() || o.value("type", "") != "PipeWire:Interface:Node") continue;
    names += std::to_string(o.value("id", 0u)) + " " + o["info"]["props"].value("node.name", "?") + "; ";
  }
  return names;
}

}  // namespace

UsePipeWireOf::UsePipeWireOf(const PulseServer& server) {
  setenv("PIPEWIRE_RUNTIME_DIR", server.runtime_dir().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", server.runtime_dir().c_str(), 1);
  // PIPEWIRE_REMOTE would name another daemon's socket to the clients, so it must not be set.
  unsetenv("PIPEWIRE_REMOTE");
}

int ConnectPipeWireSocket(const PulseServer& server) {
  const std::string path = server.runtime_dir() + "/pipewire-0";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its closing zero: with the 108 bytes of sun_path on Linux, 107
  // characters fit and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TestVideoSource::TestVideoSource(const PulseServer& server, Options options) : server_(server) {
  if (!HaveProgram("gst-launch-1.0") || !HaveProgram("pw-dump")) {
    error_ = "gst-launch-1.0 or pw-dump is not installed";
    return;
  }
  if (options.caps.empty()) {
    error_ = "no caps given";
    return;
  }
  // The process id keeps names apart between test processes, the counter between sources of one
  // process, so FindNode cannot pick another source's node.
  static int counter = 0;
  const std::string name = "velmora-test-video-" + std::to_string(getpid()) + "-" +
                           std::to_string(++counter);
  char color[16];
  std::snprintf(color, sizeof(color), "0x%08x", options.color);
  // concat plays its segments in order; each but the last ends after
  // `frames` frames.
  std::vector<std::string> argv = {"gst-launch-1.0", "-q", "concat", "name=c", "!",
                                   "pipewiresink", "mode=provide",
                                   "stream-properties=props,node.name=" + name};
  for (size_t i = 0; i < options.caps.size(); ++i) {
    // With two caps and `frames` 30, the first source gets num-buffers=30 and the second no limit,
    // so the node stays after the change.
    const bool last = i + 1 == options.caps.size();
    argv.insert(argv.end(), {"videotestsrc", "is-live=true", "pattern=" + options.pattern,
                             std::string("foreground-color=") + color});
    if (!last) argv.push_back("num-buffers=" + std::to_string(options.frames));
    argv.insert(argv.end(), {"!", options.caps[i], "!", "c."});
  }
  Subprocess::Options run;
  run.argv = argv;
  run.env = PipeWireEnv(server);
  run.stdout_path = dir_.File("gst.out");
  run.stderr_path = dir_.File("gst.err");
  run.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(run);
  uint32_t id = 0;
  WaitUntil(
      [&] {
        // A pipeline that ended will never show a node: the wait stops early with id still 0 and
        // the error below says "ended".
        if (!process_->Running()) return true;
        id = FindNode(server_, name, dir_.path());
        return id != 0;
      },
      15s);
  if (id == 0) {
    error_ = std::string("the GStreamer source did not appear (") +
             (process_->Running() ? "running" : "ended") + "): " + ReadFile(dir_.File("gst.err")) +
             ReadFile(dir_.File("gst.out")) + "\nnodes: " + NodeNames(dir_.File("dump.json"));
    return;
  }
  node_id_ = id;
}

TestVideoSource::~TestVideoSource() { Kill(); }

// process_ is null when the constructor gave up early. The destructor calls this again after an
// explicit Kill. node_id_ keeps its value, so ok() stays true afterwards.
void TestVideoSource::Kill() {
  if (process_) process_->Stop(0ms);
}

}  // namespace velmora::test
