// The SDP video formats that the host's encoder factory and the viewer's
// decoder factory advertise, and the rule by which both turn a negotiated
// format back into a codec type.
//
// The environment variables "DISABLE_H265" and "DISABLE_444" remove formats:
// a variable counts as set whenever the environment holds it, even empty; it
// is read on every Add, that is each time a factory is built.
//
// Note for the factories: this WebRTC build matches H.265 formats by codec
// name only, so when both H.265 formats are offered the one listed first is
// the one negotiated. A list that should prefer H.265 Main must Add it before
// the 4:4:4 format.
#pragma once

#include <optional>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "remoting/src/remoting_impl/video_formats/video_codec_type.h"

class VideoFormats {
 public:
  // The H.265 "interop-constraints" value that marks the 4:4:4 format.
  static constexpr const char* kH265Main444InteropConstraints = "e0800000000";

  // Appends the formats of one codec type; AV1 and unknown types add nothing.
  void Add(const VideoCodecType& type);
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const { return formats_; }

 private:
  std::vector<webrtc::SdpVideoFormat> formats_;
};

// "H264" -> H.264; "H265" -> 4:4:4 when profile-id is 4 and
// interop-constraints is exactly the 4:4:4 value, H.265 Main otherwise;
// "AV1" -> AV1; any other name -> nothing. Names are case-sensitive.
std::optional<VideoCodecType> VideoCodecTypeFromSdpVideoFormat(
    const webrtc::SdpVideoFormat& format);
