// Where the sound's time goes, stage by stage: the host's sound path and
// the viewer's, in this process, on real peer connections over loopback,
// with the session's own parts (the monitor recorder inside a capture
// stream, the audio source, the stereo Opus codecs, the session's WebRTC
// configuration and trials, the playout device module). Clicks played into
// the host's sink are found again at each stage.
#pragma once

#include <string>

namespace velmora::bench {

// Plays the clicks into `host_sink` (the server's default sink, whose
// monitor the host records) and plays the viewer's sound to `viewer_sink`.
// Prints "stage_<name> <p50> ms" lines and the stages' total; false when
// the pipeline did not come up.
bool RunSoundStages(const std::string& host_sink, const std::string& viewer_sink);

}  // namespace velmora::bench
