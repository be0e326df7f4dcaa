// Where the wait for the first picture goes: the moments of a session's
// start, read from both sessions' logs, as milliseconds after the viewer
// process was started.
#pragma once

#include <chrono>
#include <string>

namespace g2g {

// Prints "<prefix>_first_picture_<stage>_ms" for each stage found in the
// logs: the viewer's core starting its session (process, window and core
// start), its broker subscription (TLS connection and subscription), the
// host's offer received, the answer set, the peer connection connected (ICE
// and DTLS), the host's capture started, its first key picture asked of the
// encoder, and the first picture reaching the viewer's decoder. A stage not
// found is left out.
void PrintFirstPictureStages(const std::string& prefix, const std::string& host_log,
                             const std::string& viewer_log,
                             std::chrono::system_clock::time_point viewer_started);

}  // namespace g2g
