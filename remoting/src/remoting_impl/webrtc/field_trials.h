#pragma once

#include <memory>
#include <string>

#include "api/field_trials_view.h"

namespace remoting {

// The session's WebRTC field trials, each "name/value/".
//
// This WebRTC build knows no trial named "WebRTC-Pacer-KeyframeFlushing",
// "WebRTC-Video-H26xPacketBuffer" or "WebRTC-Audio-OpusDecodeStereoByDefault"
// (they do nothing here), and it spells the pacer's minimum packet limit
// "WebRTC-Pacer-MinPacketLimitMs"; FieldTrialsText() adds that spelling.
inline constexpr char kFieldTrials[] =
    "WebRTC-Pacer-DrainQueue/Enabled/"
    "WebRTC-Pacer-FastRetransmissions/Enabled/"
    "WebRTC-Pacer-KeyframeFlushing/Enabled/"
    "WebRTC-ProbingScreenshareBwe/1.1,16,80,40,-60,3/"
    "WebRTC-Video-Pacing/max_delay:16,factor:1.1/"
    "WebRTC-Pacer-MinPacketLimitMS/Enabled,1/"
    "WebRTC-ZeroPlayoutDelay/min_pacing:1ms,max_decode_queue_size:2/"
    "WebRTC-SendSideBwe-WithOverhead/Enabled/"
    "WebRTC-FlexFEC-03-Advertised/Enabled/"
    "WebRTC-FlexFEC-03/Enabled/"
    "WebRTC-DisableUlpFecExperiment/Enabled/"
    "WebRTC-Video-H26xPacketBuffer/Enabled/"
    "WebRTC-Audio-OpusDecodeStereoByDefault/Enabled/"
    "WebRTC-ProtectionOverheadRateThreshold/0.25/"
    "WebRTC-VideoFrameTrackingIdAdvertised/Enabled/";

// The text actually handed to WebRTC: kFieldTrials plus the minimum packet
// limit under this build's spelling, with the same value, and the audio
// jitter buffer's lateness window.
std::string FieldTrialsText();

// Installs the process-wide field trials once (WebRTC allows one global
// trials object per process) and returns a view of the same trials for one
// peer-connection factory. Any thread.
std::unique_ptr<webrtc::FieldTrialsView> CreateFieldTrials();

}  // namespace remoting
