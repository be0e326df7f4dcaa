// Decompression sessions over libavcodec's H.264 / HEVC decoders in low-delay
// mode (one picture out for each picture in), with VAAPI decoding when a
// render node exists. Pictures come out as pixel buffers over the decoder's
// own picture, uncopied: I420 from the software decoders, NV12 from the
// hardware's (what its transfer gives). The buffer holds a reference to the
// decoder's picture, which the decoder does not write again while it is
// held.
//
// Only whole pictures are handed out. A picture is damaged when the decoder
// says so (a failed send or receive, decode_error_flags, a corrupt frame, a
// picture it holds back as not yet recovered), when its slices do not begin
// where a whole picture's do (a slice lost or its header damaged: the
// VAAPI path conceals nothing and would show the rest), or when a reference
// is missing: the H.264 decoder makes up a picture for each frame number skipped
// (its coded picture number jumps), and for HEVC the pictures of our hosts'
// encoders count up by one from each key picture. Whatever is built on a
// damaged picture is damaged too, until the next key picture.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/video_codec/decompression_session.h"
#include "platform/video_codec/libav_common.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

namespace video_codec {

namespace {

AVPixelFormat PickVaapi(AVCodecContext* ctx, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  }
  return formats[0];
}

class LibavDecompressionSession : public DecompressionSession {
 public:
  LibavDecompressionSession(std::shared_ptr<const FormatDescription> format,
                            DecompressionOutputCallback cb)
      : format_(std::move(format)), callback_(std::move(cb)) {}
  ~LibavDecompressionSession() override { Invalidate(); }

  std::string ImplementationName() const override {
    return DecoderImplementationName(format_->codec()) + (hardware_ ? " (VAAPI)" : "");
  }
  bool IsHardwareAccelerated() const override { return hardware_; }

  bool Open(bool hardware);
  OSStatus DecodeFrame(const std::shared_ptr<SampleBuffer>& sample, uint32_t flags, void* refcon,
                       uint32_t* info_out) override;
  void Invalidate() override {
    ctx_.reset();
    frame_.reset();
    sw_frame_.reset();
    packet_.reset();
    invalidated_ = true;
  }

 private:
  OSStatus ToPixelBuffer(const AVFrame* frame, video_buffers::PixelBufferRef* out);
  // Whether the picture in the sample misses a reference: its order count
  // does not follow the last picture's (HEVC).
  bool MissesReference(const std::vector<uint8_t>& sample);
  // Whether the decoded frame is whole (`incomplete`: what the stream itself
  // shows missing); keeps the damage until a key picture.
  bool IsWhole(const AVFrame* frame, bool incomplete);
  OSStatus Finish(void* refcon, OSStatus status, const video_buffers::PixelBufferRef& image,
                  uint32_t* info_out) {
    if (info_out) *info_out = 0;
    callback_(refcon, status, 0, image);
    return status;
  }

  const std::shared_ptr<const FormatDescription> format_;
  const DecompressionOutputCallback callback_;
  internal::CodecContextPtr ctx_;
  internal::FramePtr frame_;
  internal::FramePtr sw_frame_;
  internal::PacketPtr packet_;
  std::vector<uint8_t> annexb_;
  bool invalidated_ = false;
  bool hardware_ = false;
  // Set by a damaged picture, cleared by a whole key picture.
  bool damaged_ = false;
  std::optional<int> last_coded_number_;  // H.264
  std::optional<SpsInfo> h264_sps_;
  std::optional<SpsInfo> hevc_sps_;
  std::optional<HevcPpsInfo> hevc_pps_;
  std::optional<uint32_t> last_poc_;  // HEVC
};

bool LibavDecompressionSession::Open(bool hardware) {
  const bool hevc = format_->codec() == CodecType::kHEVC;
  const AVCodec* codec = avcodec_find_decoder(hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
  if (!codec) return false;
  internal::BufferRefPtr device;
  if (hardware && !(device = internal::OpenVaapiDevice())) return false;
  internal::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  internal::FramePtr frame = internal::MakeFrame();
  internal::FramePtr sw_frame = internal::MakeFrame();
  internal::PacketPtr packet = internal::MakePacket();
  if (!ctx || !frame || !sw_frame || !packet) return false;
  ctx_ = std::move(ctx);
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A picture the decoder has not recovered (a delta picture without the key
  // picture before it) is not output.
  ctx_->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  // Slice threads add no delay: they decode the slices of one picture, and
  // for H.265 the wavefront rows, side by side.
  ctx_->thread_type = FF_THREAD_SLICE;
  ctx_->thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u));
  hardware_ = device != nullptr;
  if (device) {
    ctx_->hw_device_ctx = device.release();  // the context owns it from here
    ctx_->get_format = PickVaapi;
    // The hardware decodes the slices and conceals nothing that libavcodec
    // would see: a slice header it cannot read fails the picture instead
    // of leaving part of it undecoded.
    ctx_->err_recognition |= AV_EF_EXPLODE;
  }
  // The parameter sets travel as Annex B extradata.
  std::vector<uint8_t> extra;
  for (const auto& set : format_->parameter_sets()) {
    extra.insert(extra.end(), {0, 0, 0, 1});
    extra.insert(extra.end(), set.begin(), set.end());
  }
  ctx_->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!ctx_->extradata) {
    ctx_.reset();
    return false;
  }
  std::memcpy(ctx_->extradata, extra.data(), extra.size());
  ctx_->extradata_size = static_cast<int>(extra.size());
  if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
    ctx_.reset();
    return false;
  }
  frame_ = std::move(frame);
  sw_frame_ = std::move(sw_frame);
  packet_ = std::move(packet);
  if (!hevc && !format_->parameter_sets().empty()) {
    const auto& sps = format_->parameter_sets()[0];
    h264_sps_ = ParseH264Sps(sps.data(), sps.size());
  }
  if (hevc) {
    const auto& sets = format_->parameter_sets();
    if (sets.size() == 3) {
      hevc_sps_ = ParseHevcSps(sets[1].data(), sets[1].size());
      hevc_pps_ = ParseHevcPps(sets[2].data(), sets[2].size());
    }
  }
  return true;
}

bool LibavDecompressionSession::MissesReference(const std::vector<uint8_t>& annexb) {
  if (!hevc_sps_ || !hevc_pps_) return false;
  for (const NalSpan& unit : SplitAnnexB(annexb.data(), annexb.size())) {
    const int type = HevcNalType(unit);
    const std::optional<uint32_t> poc = ParseHevcPocLsb(unit.data, unit.size, *hevc_sps_, *hevc_pps_);
    if (!poc) continue;
    const uint32_t max = 1u << hevc_sps_->log2_max_poc_lsb;
    const bool key = type >= 16 && type <= 21;
    const bool follows = last_poc_ && *poc == (*last_poc_ + 1) % max;
    last_poc_ = *poc;
    return !key && !follows;
  }
  return false;
}

bool LibavDecompressionSession::IsWhole(const AVFrame* frame, bool incomplete) {
  bool whole = frame->decode_error_flags == 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0 &&
               !incomplete;
  if (format_->codec() == CodecType::kH264) {
    // A frame number that was skipped is made up by the decoder as a
    // picture of its own, which counts.
    const int number = frame->coded_picture_number;
    if (!frame->key_frame && last_coded_number_ && number != *last_coded_number_ + 1) whole = false;
    last_coded_number_ = number;
  }
  if (frame->key_frame) damaged_ = false;
  if (!whole) damaged_ = true;
  return !damaged_;
}

OSStatus LibavDecompressionSession::ToPixelBuffer(const AVFrame* frame,
                                                  video_buffers::PixelBufferRef* out) {
  const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
  video_buffers::PixelFormat format;
  size_t planes;
  if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
    format = video_buffers::PixelFormat::kI420;
    planes = 3;
  } else if (fmt == AV_PIX_FMT_NV12) {
    format = video_buffers::PixelFormat::kNV12;
    planes = 2;
  } else {
    return kErrUnsupportedFormat;
  }
  // One more reference to the decoder's picture, dropped with the buffer.
  std::shared_ptr<AVFrame> kept(av_frame_clone(frame), [](AVFrame* f) { av_frame_free(&f); });
  if (!kept) return kErrAllocationFailed;
  std::vector<video_buffers::PixelBuffer::ExternalPlane> external(planes);
  for (size_t i = 0; i < planes; ++i) {
    if (kept->linesize[i] <= 0) return kErrUnsupportedFormat;
    external[i] = {kept->data[i], static_cast<size_t>(kept->linesize[i])};
  }
  video_buffers::PixelBuffer* buffer =
      video_buffers::PixelBuffer::Wrap(frame->width, frame->height, format, external, kept);
  if (!buffer) return kErrAllocationFailed;
  *out = video_buffers::PixelBufferRef::Adopt(buffer);
  return kNoErr;
}

OSStatus LibavDecompressionSession::DecodeFrame(const std::shared_ptr<SampleBuffer>& sample,
                                                uint32_t flags, void* refcon,
                                                uint32_t* info_out) {
  if (invalidated_ || !ctx_) return Finish(refcon, kErrInvalidSession, {}, info_out);
  if (!sample || !sample->IsDataReady() || !sample->GetDataBuffer()) {
    return Finish(refcon, kErrSampleBufferNotReady, {}, info_out);
  }
  // Length-prefixed units back to Annex B; a length that runs past the data
  // makes the whole sample bad.
  const std::vector<uint8_t> data = sample->GetDataBuffer()->CopyData();
  const size_t prefix = static_cast<size_t>(format_->nal_unit_header_length());
  annexb_.clear();
  size_t offset = 0;
  while (offset < data.size()) {
    if (data.size() - offset < prefix) return Finish(refcon, kErrBadData, {}, info_out);
    size_t length = 0;
    for (size_t i = 0; i < prefix; ++i) length = (length << 8) | data[offset + i];
    offset += prefix;
    if (length == 0 || length > data.size() - offset) return Finish(refcon, kErrBadData, {}, info_out);
    annexb_.insert(annexb_.end(), {0, 0, 0, 1});
    annexb_.insert(annexb_.end(), data.begin() + offset, data.begin() + offset + length);
    offset += length;
  }
  if (annexb_.empty()) return Finish(refcon, kErrBadData, {}, info_out);
  annexb_.resize(annexb_.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  packet_->data = annexb_.data();
  packet_->size = static_cast<int>(annexb_.size() - AV_INPUT_BUFFER_PADDING_SIZE);
  // A slice lost or a slice header damaged: the hardware path would show
  // the picture with a hole, the software one conceals it.
  bool incomplete = MissesReference(annexb_);
  if (const std::optional<SpsInfo>& sps = hevc_sps_ ? hevc_sps_ : h264_sps_) {
    const std::vector<NalSpan> units = SplitAnnexB(annexb_.data(), annexb_.size());
    if (!SlicesInOrder(units, *sps, hevc_sps_ && hevc_pps_ ? &*hevc_pps_ : nullptr)) {
      incomplete = true;
    }
  }
  const int sent = avcodec_send_packet(ctx_.get(), packet_.get());
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0 || avcodec_receive_frame(ctx_.get(), frame_.get()) < 0) {
    // Nothing whole came out: what refers to this picture is damaged too.
    damaged_ = true;
    if (format_->codec() == CodecType::kH264) last_coded_number_.reset();
    return Finish(refcon, kErrBadData, {}, info_out);
  }
  // A picture made with anything concealed or missing is not handed out:
  // the caller asks for a key frame instead.
  if (!IsWhole(frame_.get(), incomplete)) {
    av_frame_unref(frame_.get());
    return Finish(refcon, kErrBadData, {}, info_out);
  }
  const AVFrame* picture = frame_.get();
  if (frame_->format == AV_PIX_FMT_VAAPI) {
    av_frame_unref(sw_frame_.get());
    if (av_hwframe_transfer_data(sw_frame_.get(), frame_.get(), 0) < 0) {
      av_frame_unref(frame_.get());
      return Finish(refcon, kErrDecoderMalfunction, {}, info_out);
    }
    picture = sw_frame_.get();
  }
  video_buffers::PixelBufferRef image;
  const OSStatus status = ToPixelBuffer(picture, &image);
  av_frame_unref(frame_.get());
  return Finish(refcon, status, image, info_out);
}

}  // namespace

std::string DecoderImplementationName(CodecType codec) {
  return codec == CodecType::kHEVC ? "libavcodec hevc" : "libavcodec h264";
}

OSStatus DecompressionSessionCreate(std::shared_ptr<const FormatDescription> format,
                                    DecompressionOutputCallback callback,
                                    std::unique_ptr<DecompressionSession>* session) {
  if (!format || !callback || !session) return kErrParam;
  // The renderer draws 8-bit 4:2:0 only.
  if (format->chroma_format_idc() != 1 || format->bit_depth() != 8) return kErrUnsupportedFormat;
  internal::InitLibavLogging();
  auto s = std::make_unique<LibavDecompressionSession>(format, std::move(callback));
  bool opened = false;
  if (!internal::FindRenderNode().empty()) {
    opened = s->Open(true);
    if (!opened) spdlog::info("VAAPI decoder unavailable, using software decoder");
  }
  if (!opened && !s->Open(false)) return kErrDecoderMalfunction;
  *session = std::move(s);
  return kNoErr;
}

}  // namespace video_codec
