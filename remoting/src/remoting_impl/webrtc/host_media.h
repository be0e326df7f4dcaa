#pragma once

#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"

namespace remoting {

inline constexpr char kVideoTrackId[] = "VideoTrack";
inline constexpr char kVideoStreamId[] = "VideoStream";
inline constexpr char kAudioTrackId[] = "AudioTrack";
inline constexpr char kAudioStreamId[] = "AudioStream";
inline constexpr char kDataChannelLabel[] = "data_channel";

// Creates the host's video track on `source` and adds it to the peer
// connection in its stream; logs "Add video track failed" and returns false
// on any failure (null factory, connection or source included).
bool AddHostVideoTrack(webrtc::PeerConnectionFactoryInterface* factory,
                       webrtc::PeerConnectionInterface* peer_connection,
                       webrtc::VideoTrackSourceInterface* source);

// The same for the audio track; logs "Add audio track failed".
bool AddHostAudioTrack(webrtc::PeerConnectionFactoryInterface* factory,
                       webrtc::PeerConnectionInterface* peer_connection,
                       webrtc::AudioSourceInterface* source);

// The control channel's settings: reliable and ordered, the id left to the
// stack.
webrtc::DataChannelInit SessionDataChannelInit();

// Creates the "data_channel"; null when the connection is null or refuses
// (the data-channel wrapper reports a missing channel).
rtc::scoped_refptr<webrtc::DataChannelInterface> CreateSessionDataChannel(
    webrtc::PeerConnectionInterface* peer_connection);

}  // namespace remoting
