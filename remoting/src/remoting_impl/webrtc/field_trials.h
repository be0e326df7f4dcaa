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

// A frame leaves in one burst: the pacer may run ahead of its rate by what
// it sends in this interval (about two frames' share of the rate at 60
// frames a second), so a frame near its share goes out at once instead of
// being spread over most of a frame time. The pacing rate still follows the
// bandwidth estimate, so the average rate and congestion control are
// unchanged; only a frame far above its share (a key frame) is paced. This
// build has no pacer burst setting in the peer connection's configuration;
// this trial is its way to set one.
inline constexpr char kPacerBurst[] = "WebRTC-BurstyPacer/burst:40ms/";

// The text actually handed to WebRTC: kFieldTrials plus the minimum packet
// limit under this build's spelling, with the same value, the pacer's burst
// and the audio jitter buffer's lateness window.
std::string FieldTrialsText();

// Installs the process-wide field trials once (WebRTC allows one global
// trials object per process) and returns a view of the same trials for one
// peer-connection factory. Any thread.
std::unique_ptr<webrtc::FieldTrialsView> CreateFieldTrials();

}  // namespace remoting
