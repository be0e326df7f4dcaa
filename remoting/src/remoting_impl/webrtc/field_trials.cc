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
// Its target is the lateness that this share of those 100 ms windows stays
// under, in 20 ms steps (the first step, 20 ms, is its floor): at 0.95 a
// busy computer's occasional late packet kept it at 40 ms; at 0.8 it stays
// at 20 ms unless one window in five has a packet 20 ms late.
constexpr char kAudioJitterBuffer[] =
    "WebRTC-Audio-NetEqDecisionLogicConfig/packet_history_size_ms:100/"
    "WebRTC-Audio-NetEqDelayManagerConfig/quantile:0.8,resample_interval_ms:100/";
}  // namespace

std::string FieldTrialsText() {
  return std::string(kFieldTrials) + kForkMinPacketLimit + kPacerBurst + kAudioJitterBuffer;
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
