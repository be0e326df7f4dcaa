// Hardware H.264 / H.265 decoding through a decompression session. Each
// access unit is split into NAL units; parameter sets are kept out of the
// decoded data and build the session, which is rebuilt whenever the frame
// announces a new size or carries parameter sets other than the session's.
// Decoding is synchronous; pictures come back as VideoResourcePixelBuffer.
//
// Only whole pictures come out: after any failed or concealed decode, the
// pictures up to the next key frame are refused too (they refer to what was
// lost), so that the caller keeps asking for a key frame.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/video_codec/annexb.h"
#include "platform/video_codec/decompression_session.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_interface.h"

// On Linux: libavcodec's H.264/HEVC decoders via platform/video_codec.
class VideoDecoderVideoToolbox : public VideoDecoderInterface {
 public:
  // One NAL unit of an access unit; points into the caller's bytes.
  struct NALUnit {
    bool is_parameter_set = false;
    const uint8_t* data = nullptr;  // first byte after the start code
    size_t size = 0;
    uint8_t start_code_length = 0;  // 3 or 4
    uint8_t size_prefix[4] = {0, 0, 0, 0};  // size, 4-byte big-endian
  };

  VideoDecoderVideoToolbox();
  ~VideoDecoderVideoToolbox() override;

  bool Init(const VideoCodecType& type, void* device) override;
  std::unique_ptr<VideoResourceInterface> Decode(const uint8_t* data, size_t size, uint32_t width,
                                                 uint32_t height) override;
  void* GetDevice() override { return device_; }
  // Whether a decoding session of the type given to Init can be built on
  // this machine; really builds (and drops) one from built-in parameter sets.
  bool CanBuildSession() const;
  // What really decodes: the session's decoder ("libavcodec h264", with
  // " (VAAPI)" where the hardware decodes), or before a session exists the
  // software decoder of the codec.
  std::string GetImplementationName() override;
  bool IsHardwareAccelerated() override { return session_ && session_->IsHardwareAccelerated(); }

  // Splits an access unit at its start codes (00 00 01 and 00 00 00 01) and
  // classifies the units by this decoder's codec type. sps/pps/vps point to
  // the last parameter set of each kind, or are null.
  void ParseNalus(const uint8_t* data, size_t size, std::vector<NALUnit>* units,
                  const NALUnit** sps, const NALUnit** pps, const NALUnit** vps) const;

 private:
  bool CreateSession(const NALUnit* sps, const NALUnit* pps, const NALUnit* vps);
  // Whether the frame's parameter sets differ from the session's.
  bool NewParameterSets(const NALUnit* sps, const NALUnit* pps, const NALUnit* vps) const;
  bool IsKeyFrame(const std::vector<NALUnit>& units) const;
  // H.264: whether the frame's frame_num shows a reference picture missing
  // since the last one (the decoder would conceal it without a word).
  // `next_ref_frame_num` receives what the frame leaves as the last
  // reference picture's number.
  bool MissesReference(const std::vector<NALUnit>& units,
                       std::optional<uint32_t>* next_ref_frame_num) const;
  void DestroySession();

  VideoCodecType codec_type_ = static_cast<VideoCodecType>(0);
  void* device_ = nullptr;
  std::unique_ptr<video_codec::DecompressionSession> session_;
  std::shared_ptr<const video_codec::FormatDescription> format_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool awaiting_key_frame_ = false;
  std::optional<video_codec::SpsInfo> h264_sps_;  // of the session
  std::optional<uint32_t> prev_ref_frame_num_;
};
