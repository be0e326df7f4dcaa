#pragma once

#include <memory>
#include <string>

#include "modules/audio_device/include/audio_device.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "rtc_base/thread.h"

namespace remoting {

// Built-in STUN server; VELMORA_STUN_URI replaces it.
inline constexpr char kDefaultStunServerUri[] = "stun:stun.velmora.com:3478";

// The STUN server URI of this process: VELMORA_STUN_URI when set and not
// empty, otherwise the built-in one.
std::string StunServerUri();

// True when VELMORA_ALLOW_LOOPBACK_ICE is set (to anything but empty or "0"):
// then WebRTC gathers candidates on loopback interfaces too.
bool AllowLoopbackIce();

// Creates and starts the "signaling_thread" with its own socket server.
// Returns null (after logging "Signaling thread start failed") when it does
// not start. Main thread.
std::unique_ptr<rtc::Thread> CreateSignalingThread();

// What the role puts into the media engine. Null members take the defaults:
// audio_device the host's device-less module, or on the viewer a test device
// that discards what it plays; no video factory means no video in that
// direction.
struct PeerConnectionFactoryMedia {
  rtc::scoped_refptr<webrtc::AudioDeviceModule> audio_device;
  std::unique_ptr<webrtc::VideoEncoderFactory> video_encoder_factory;
  std::unique_ptr<webrtc::VideoDecoderFactory> video_decoder_factory;
};

// The audio device module of the role when the parts give none: the host's
// AudioCaptureDeviceModuleOSX; on the viewer a test device that discards the
// sound (tests run without a sound server).
rtc::scoped_refptr<webrtc::AudioDeviceModule> CreateDefaultAudioDeviceModule(bool is_host);

// Builds the peer-connection factory on the given signaling thread (network
// and worker threads are WebRTC's own) with the process field trials, stereo
// Opus audio codecs and the given video codec factories. Returns null, with an
// error line, when there is no signaling thread or WebRTC refuses. Main thread.
rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> CreatePCFactory(
    rtc::Thread* signaling_thread, bool is_host, PeerConnectionFactoryMedia media);

// The session's peer-connection configuration with one STUN server.
// (This WebRTC build has no pacer burst interval to set.)
webrtc::PeerConnectionInterface::RTCConfiguration CreateRTCConfiguration(
    const std::string& stun_server_uri);

// Creates the peer connection; logs "PeerConnection created successfully" or
// "Failed to create peer connection: {}" and returns null on failure,
// including a null factory. The observer is not owned.
rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
    webrtc::PeerConnectionFactoryInterface* factory,
    const webrtc::PeerConnectionInterface::RTCConfiguration& config,
    webrtc::PeerConnectionObserver* observer);

}  // namespace remoting
