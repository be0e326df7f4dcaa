#include "remoting/src/remoting_impl/webrtc/field_trials.h"

#include <mutex>

#include "api/field_trials.h"

namespace remoting {

namespace {
constexpr char kForkMinPacketLimit[] = "WebRTC-Pacer-MinPacketLimitMs/Enabled,1/";
// The viewer's audio jitter buffer, tuned for a LAN. It judges a packet's
// lateness against the packets of the last 100 ms of sound (2 s by default)
// and updates its delay statistics every 100 ms (500 ms by default): a pause
// of the host's sound (a stall, a sound server restart) then counts as late
// for a moment only, instead of keeping the buffer long for many seconds,
// and short jitter no longer sets the delay for half a second at a time.
// The target itself stays at its floor of 20 ms on a quiet LAN.
constexpr char kAudioJitterBuffer[] =
    "WebRTC-Audio-NetEqDecisionLogicConfig/packet_history_size_ms:100/"
    "WebRTC-Audio-NetEqDelayManagerConfig/resample_interval_ms:100/";
// The estimate's floor is the one the session sets (BitrateSetter), not the
// encodings' minimum: by default the congestion controller never estimates
// below the sum of the streams' minimums, so on a narrower link the host
// would keep sending more than it carries.
constexpr char kEstimateFloor[] = "WebRTC-Bwe-MinAllocAsLowerBound/Disabled/";
}  // namespace

std::string FieldTrialsText() {
  return std::string(kFieldTrials) + kForkMinPacketLimit + kPacerBurst + kAudioJitterBuffer +
         kEstimateFloor;
}

std::unique_ptr<webrtc::FieldTrialsView> CreateFieldTrials() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Kept for the life of the process: parts of WebRTC read the global
    // trials string at any time, including during static destruction.
    static webrtc::FieldTrials* global = new webrtc::FieldTrials(FieldTrialsText());
    (void)global;
  });
  return webrtc::FieldTrials::CreateNoGlobal(FieldTrialsText());
}

}  // namespace remoting
