// A PipeWire video node for tests: a GStreamer pipeline (videotestsrc into
// pipewiresink) on a private PipeWire daemon of the PulseServer fixture,
// and the variables that point this process's PipeWire clients at it.
//
//   velmora::test::PulseServer pw({"sink"}, {.kind = PulseServer::Kind::kPipeWire});
//   velmora::test::TestVideoSource source(pw, {"video/x-raw,format=BGRx,width=320,height=240"});
//   ASSERT_TRUE(source.ok()) << source.error();
//   ... source.node_id() ...
//
// Test code only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace velmora::test {

// Points this process's PipeWire clients at the fixture's daemon until it
// goes away.
class UsePipeWireOf {
 public:
  explicit UsePipeWireOf(const PulseServer& server);

 private:
  SavedEnvironment saved_{"PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "XDG_RUNTIME_DIR"};
};

// A socket connected to the daemon (for connections over a descriptor); -1
// on failure. The caller closes it.
int ConnectPipeWireSocket(const PulseServer& server);

class TestVideoSource {
 public:
  struct Options {
    // Caps segments, played one after the other (each for `frames` frames,
    // the last one for ever): a change of caps renegotiates the stream.
    std::vector<std::string> caps;
    int frames = 30;
    // videotestsrc's pattern and the foreground colour of "solid-color"
    // (0xAARRGGBB).
    std::string pattern = "solid-color";
    uint32_t color = 0xff2080e0;
  };
  TestVideoSource(const PulseServer& server, Options options);
  ~TestVideoSource();
  bool ok() const { return node_id_ != 0; }
  const std::string& error() const { return error_; }
  uint32_t node_id() const { return node_id_; }
  // Ends the pipeline at once (its node goes away).
  void Kill();

 private:
  const PulseServer& server_;
  TempDir dir_{"velmora-video-source"};
  std::unique_ptr<Subprocess> process_;
  uint32_t node_id_ = 0;
  std::string error_;
};

}  // namespace velmora::test
