/*
 * Attaches the host's tracks and control channel to a peer connection. Both track helpers create
 * the track and then add it, and a failure at either step falls through to one log line and false.
 * The data channel is created from fixed settings, and its failure is reported only by a null
 * result.
 */
#include "remoting/src/remoting_impl/webrtc/host_media.h"

#include <spdlog/spdlog.h>

namespace remoting {

bool AddHostVideoTrack(webrtc::PeerConnectionFactoryInterface* factory,
                       webrtc::PeerConnectionInterface* peer_connection,
                       webrtc::VideoTrackSourceInterface* source) {
  if (factory && peer_connection && source) {
    auto track = factory->CreateVideoTrack(kVideoTrackId, source);
    // The track is tested first, so a failed creation never reaches AddTrack.
    if (track && peer_connection->AddTrack(track, {kVideoStreamId}).ok()) return true;
  }
  spdlog::error("Add video track failed");
  return false;
}

bool AddHostAudioTrack(webrtc::PeerConnectionFactoryInterface* factory,
                       webrtc::PeerConnectionInterface* peer_connection,
                       webrtc::AudioSourceInterface* source) {
  if (factory && peer_connection && source) {
    auto track = factory->CreateAudioTrack(kAudioTrackId, source);
    if (track && peer_connection->AddTrack(track, {kAudioStreamId}).ok()) return true;
  }
  spdlog::error("Add audio track failed");
  return false;
}

webrtc::DataChannelInit SessionDataChannelInit() {
  webrtc::DataChannelInit init;
  init.reliable = true;
  init.ordered = true;
  // With neither a time limit nor a retransmit limit set, the channel stays fully reliable.
  init.maxRetransmitTime = absl::nullopt;
  init.maxRetransmits = absl::nullopt;
  init.protocol = "";
  init.negotiated = false;
  // -1 marks the id as unassigned; it goes with negotiated being false, where the channel is
  // announced in-band.
  init.id = -1;
  return init;
}

rtc::scoped_refptr<webrtc::DataChannelInterface> CreateSessionDataChannel(
    webrtc::PeerConnectionInterface* peer_connection) {
  if (!peer_connection) return nullptr;
  const webrtc::DataChannelInit init = SessionDataChannelInit();
  auto result = peer_connection->CreateDataChannelOrError(kDataChannelLabel, &init);
  if (!result.ok()) return nullptr;
  return result.MoveValue();
}

}  // namespace remoting
