#include "remoting/src/remoting_impl/webrtc/field_trials.h"

#include <mutex>

#include "api/field_trials.h"

namespace remoting {

namespace {
constexpr char kForkMinPacketLimit[] = "WebRTC-Pacer-MinPacketLimitMs/Enabled,1/";
}  // namespace

std::string FieldTrialsText() {
  return std::string(kFieldTrials) + kForkMinPacketLimit + kPacerBurst;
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
