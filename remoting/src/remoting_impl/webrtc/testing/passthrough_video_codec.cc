/*
 * Stands in for a real video codec: the encoder turns each frame into 100 bytes that hold no
 * picture, and the decoder answers each of them with a black one. Encode picks key or delta
 * through TakeKeyFrame, then Deliver wraps the bytes and passes them to the registered callback.
 * Both factories offer the same format name, which is what lets the two ends agree on it in offer
 * and answer.
 */
#include "remoting/src/remoting_impl/webrtc/testing/passthrough_video_codec.h"

#include <mutex>

#include "api/video/encoded_image.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "modules/video_coding/include/video_error_codes.h"

namespace remoting::testing {

int OpaqueTestEncoder::InitEncode(const webrtc::VideoCodec*, const Settings&) {
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t OpaqueTestEncoder::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) {
  std::lock_guard<std::mutex> guard(lock_);
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Deliver holds the same lock during its callback, so once this returns no picture is on its way
// out and the callback's owner may go. The callback must not call back into here, as the mutex is
// not recursive.
int32_t OpaqueTestEncoder::Release() {
  std::lock_guard<std::mutex> guard(lock_);
  callback_ = nullptr;
  return WEBRTC_VIDEO_CODEC_OK;
}

// A null list asks for nothing. With {delta} on each call, the first returns true through first_
// and the second false; a list with one key entry returns true at any time.
bool OpaqueTestEncoder::TakeKeyFrame(const std::vector<webrtc::VideoFrameType>* frame_types) {
  bool key = first_;
  if (frame_types) {
    for (auto type : *frame_types) key |= type == webrtc::VideoFrameType::kVideoFrameKey;
  }
  first_ = false;
  return key;
}

void OpaqueTestEncoder::Deliver(const webrtc::VideoFrame& frame,
                                const std::vector<uint8_t>& payload, bool key) {
  webrtc::EncodedImage image;
  image.SetEncodedData(webrtc::EncodedImageBuffer::Create(payload.data(), payload.size()));
  // The size is the input frame's, although the decoder's picture is 16x16 whatever is stated
  // here.
  image._encodedWidth = frame.width();
  image._encodedHeight = frame.height();
  // The RTP timestamp is the one link between input and output: the decoder copies it to its
  // picture.
  image.SetTimestamp(frame.timestamp());
  image.capture_time_ms_ = frame.render_time_ms();
  image._frameType =
      key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
  webrtc::CodecSpecificInfo info;
  // The generic type makes WebRTC packetize the payload as opaque bytes instead of parsing a
  // codec's bitstream.
  info.codecType = webrtc::kVideoCodecGeneric;
  std::lock_guard<std::mutex> guard(lock_);
  if (callback_) callback_->OnEncodedImage(image, &info);
}

namespace {

constexpr size_t kPayloadSize = 100;

class PassthroughEncoder : public OpaqueTestEncoder {
 public:
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* frame_types) override {
    const bool key = TakeKeyFrame(frame_types);
    std::vector<uint8_t> payload(kPayloadSize, 0);
    // Marks key frames in the payload itself, 1 for key and 0 for delta; PassthroughDecoder does
    // not read it.
    payload[0] = key ? 1 : 0;
    Deliver(frame, payload, key);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  // Rates change nothing, as the payload stays at kPayloadSize for any bitrate.
  void SetRates(const RateControlParameters&) override {}
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    // Lets WebRTC pass native frame buffers straight in, without first converting them to I420;
    // Encode never looks at the pixels.
    info.supports_native_handle = true;
    info.implementation_name = "Passthrough";
    return info;
  }
};

class PassthroughDecoder : public webrtc::VideoDecoder {
 public:
  bool Configure(const Settings&) override { return true; }
  // Every image decodes alone, key or delta, so lost frames do not stop later ones. Without a
  // callback nothing is produced and the call reports an uninitialised decoder.
  int32_t Decode(const webrtc::EncodedImage& image, bool, int64_t) override {
    if (!callback_) return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    auto buffer = webrtc::I420Buffer::Create(16, 16);
    webrtc::I420Buffer::SetBlack(buffer.get());
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(buffer)
                                   .set_timestamp_rtp(image.Timestamp())
                                   .build();
    callback_->Decoded(frame);
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override {
    callback_ = callback;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    callback_ = nullptr;
    return WEBRTC_VIDEO_CODEC_OK;
  }

 private:
  webrtc::DecodedImageCallback* callback_ = nullptr;
};

class PassthroughEncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat(kPassthroughCodecName)};
  }
  // The requested format is not checked; GetSupportedFormats already limits what is negotiated to
  // the one name.
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat&) override {
    return std::make_unique<PassthroughEncoder>();
  }
};

class PassthroughDecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    return {webrtc::SdpVideoFormat(kPassthroughCodecName)};
  }
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(
      const webrtc::SdpVideoFormat&) override {
    return std::make_unique<PassthroughDecoder>();
  }
};

}  // namespace

std::unique_ptr<webrtc::VideoEncoderFactory> CreatePassthroughEncoderFactory() {
  return std::make_unique<PassthroughEncoderFactory>();
}

std::unique_ptr<webrtc::VideoDecoderFactory> CreatePassthroughDecoderFactory() {
  return std::make_unique<PassthroughDecoderFactory>();
}

}  // namespace remoting::testing
