// Compression sessions: the VAAPI encoders through libavcodec where the
// machine has them (no B-frames, one picture in flight, a rate buffer of
// about one and a half frames; libav's handles held by their owners of
// libav_common.h), and otherwise libx264 and libx265 themselves
// (compression_session_x264.cc, compression_session_x265.cc), which take new
// rates in place.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/video_buffers/bgrx_to_nv12.h"
#include "platform/video_codec/compression_session.h"
#include "platform/video_codec/libav_common.h"
#include "platform/video_codec/pending_pictures.h"
#include "platform/video_codec/queued_compression_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace video_codec {

namespace {

using internal::Job;
using internal::Settings;

class LibavCompressionSession : public internal::QueuedCompressionSession {
 public:
  LibavCompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb)
      : QueuedCompressionSession(params, std::move(cb)) {}
  ~LibavCompressionSession() override { Invalidate(); }

  std::string ImplementationName() const override { return hevc() ? "hevc_vaapi" : "h264_vaapi"; }
  bool IsHardwareAccelerated() const override { return true; }

 protected:
  bool Open(const Settings& settings) override;
  void Close() override;
  internal::RateChange ApplyRates(const Settings& settings) override;
  void EncodeJob(Job& job) override;

 private:
  void SetRateFields(const Settings& s);
  // The picture as a VAAPI surface (BGRA converted to NV12 first).
  internal::FramePtr Upload(const video_buffers::PixelBufferRef& image);

  internal::CodecContextPtr ctx_;
  internal::FramePtr nv12_;  // BGRA pictures converted
  std::unique_ptr<video_buffers::BgrxToNv12> to_nv12_;
  internal::PacketPtr packet_;
  // Pictures sent and not yet answered: an encoder that holds pictures back
  // answers each with its own packet.
  internal::PendingPictures<internal::NoInfo> pending_;
};

void LibavCompressionSession::SetRateFields(const Settings& s) {
  ctx_->bit_rate = s.BitRate();
  ctx_->rc_max_rate = s.MaxBitRate();
  ctx_->rc_buffer_size = static_cast<int>(std::min<int64_t>(s.RateBufferBits(), INT32_MAX));
  ctx_->rc_initial_buffer_occupancy = ctx_->rc_buffer_size;
  ctx_->framerate = AVRational{s.FrameRate(), 1};
}

bool LibavCompressionSession::Open(const Settings& s) {
  const char* name = hevc() ? "hevc_vaapi" : "h264_vaapi";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return false;
  const internal::BufferRefPtr device = internal::OpenVaapiDevice();
  if (!device) return false;
  internal::BufferRefPtr frames =
      internal::MakeVaapiFrames(device.get(), params_.width, params_.height, 4);
  internal::CodecContextPtr ctx(avcodec_alloc_context3(codec));
  internal::PacketPtr packet = internal::MakePacket();
  if (!frames || !ctx || !packet) return false;
  ctx_ = std::move(ctx);
  SetRateFields(s);
  ctx_->width = params_.width;
  ctx_->height = params_.height;
  ctx_->time_base = AVRational{1, 1000000};
  ctx_->max_b_frames = 0;
  ctx_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_LOW_DELAY;
  const int gop = s.KeyFrameInterval();
  ctx_->gop_size = gop;
  ctx_->keyint_min = gop;
  if (s.bt709) {
    ctx_->color_primaries = AVCOL_PRI_BT709;
    ctx_->color_trc = AVCOL_TRC_BT709;
    ctx_->colorspace = AVCOL_SPC_BT709;
  }
  ctx_->color_range = AVCOL_RANGE_MPEG;
  ctx_->pix_fmt = AV_PIX_FMT_VAAPI;
  ctx_->hw_frames_ctx = frames.release();  // the context owns it from here
  ctx_->profile = hevc() ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_CONSTRAINED_BASELINE;
  // One picture in flight: each send gives back its own packet.
  av_opt_set_int(ctx_->priv_data, "async_depth", 1, 0);
  if (avcodec_open2(ctx_.get(), codec, nullptr) < 0) {
    ctx_.reset();
    return false;
  }
  packet_ = std::move(packet);
  spdlog::debug("Opened {} {}x{}", name, params_.width, params_.height);
  if (ctx_->extradata && ctx_->extradata_size > 0) {
    UpdateFormatFromUnits(SplitAnnexB(ctx_->extradata, static_cast<size_t>(ctx_->extradata_size)));
  }
  return true;
}

void LibavCompressionSession::Close() {
  pending_.DropAll([this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
  ctx_.reset();
  nv12_.reset();
  to_nv12_.reset();
  packet_.reset();
}

internal::RateChange LibavCompressionSession::ApplyRates(const Settings& s) {
  if (!ctx_) return internal::RateChange::kReopen;
  // The VAAPI encoders take rates only when opened; a reopen costs a key
  // frame, so moves under a tenth are let pass.
  const int64_t running = ctx_->bit_rate;
  return running > 0 && std::llabs(s.BitRate() - running) * 10 < running
             ? internal::RateChange::kApplied
             : internal::RateChange::kReopen;
}

internal::FramePtr LibavCompressionSession::Upload(const video_buffers::PixelBufferRef& image) {
  const video_buffers::PixelBuffer* pb = image.get();
  // A picture of odd size gives its even part (the encoder's size).
  const int w = ctx_->width, h = ctx_->height;
  if (pb->GetWidth() < w || pb->GetHeight() < h) return nullptr;
  internal::FramePtr src = internal::MakeFrame();
  if (!src) return nullptr;
  src->width = w;
  src->height = h;
  src->format = AV_PIX_FMT_NV12;
  if (pb->GetPixelFormat() == video_buffers::PixelFormat::kNV12) {
    for (size_t p = 0; p < 2; ++p) {
      src->data[p] = const_cast<uint8_t*>(pb->GetBaseAddressOfPlane(p));
      src->linesize[p] = static_cast<int>(pb->GetBytesPerRowOfPlane(p));
    }
  } else {
    // BGRA through the same BT.709 conversion as the capture's pictures.
    if (!nv12_) {
      internal::FramePtr frame = internal::MakeFrame();
      if (!frame) return nullptr;
      frame->width = w;
      frame->height = h;
      frame->format = AV_PIX_FMT_NV12;
      if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
      nv12_ = std::move(frame);
      to_nv12_ = std::make_unique<video_buffers::BgrxToNv12>(
          w, h, static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)));
    }
    to_nv12_->Convert(pb->GetBaseAddressOfPlane(0), pb->GetBytesPerRowOfPlane(0),
                      video_buffers::Nv12Planes{nv12_->data[0], size_t(nv12_->linesize[0]),
                                                nv12_->data[1], size_t(nv12_->linesize[1])});
    for (int p = 0; p < 2; ++p) {
      src->data[p] = nv12_->data[p];
      src->linesize[p] = nv12_->linesize[p];
    }
  }
  // The surface gets its own copy of the picture.
  internal::FramePtr hw = internal::MakeFrame();
  if (!hw || av_hwframe_get_buffer(ctx_->hw_frames_ctx, hw.get(), 0) < 0 ||
      av_hwframe_transfer_data(hw.get(), src.get(), 0) < 0) {
    return nullptr;
  }
  return hw;
}

void LibavCompressionSession::EncodeJob(Job& job) {
  internal::FramePtr frame = ctx_ ? Upload(job.image) : nullptr;
  if (!frame) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  frame->pts = NextPts(job.pts_us);
  frame->pict_type = job.force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  const int64_t pts = frame->pts;
  if (avcodec_send_frame(ctx_.get(), frame.get()) < 0) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  pending_.Add(pts, job.refcon);
  // Every packet goes out, each to the picture it belongs to.
  while (avcodec_receive_packet(ctx_.get(), packet_.get()) == 0) {
    const auto entry = pending_.Take(
        packet_->pts, [this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
    if (entry) {
      Deliver(packet_->data, static_cast<size_t>(packet_->size),
              (packet_->flags & AV_PKT_FLAG_KEY) != 0, entry->refcon);
    }
    av_packet_unref(packet_.get());
  }
}

// Whether a VAAPI encoder for the codec opens on this machine (a small
// picture, tried once per process and codec).
bool ProbeHardwareEncoder(CodecType codec) {
  if (internal::FindRenderNode().empty()) return false;
  internal::InitLibavLogging();
  const bool hevc = codec == CodecType::kHEVC;
  const AVCodec* c = avcodec_find_encoder_by_name(hevc ? "hevc_vaapi" : "h264_vaapi");
  const internal::BufferRefPtr device = c ? internal::OpenVaapiDevice() : nullptr;
  if (!device) return false;
  internal::BufferRefPtr frames = internal::MakeVaapiFrames(device.get(), 256, 256, 2);
  internal::CodecContextPtr ctx(avcodec_alloc_context3(c));
  if (!frames || !ctx) return false;
  ctx->width = 256;
  ctx->height = 256;
  ctx->time_base = AVRational{1, 60};
  ctx->pix_fmt = AV_PIX_FMT_VAAPI;
  ctx->hw_frames_ctx = frames.release();
  return avcodec_open2(ctx.get(), c, nullptr) >= 0;
}

}  // namespace

bool HasHardwareEncoder(CodecType codec) {
  static std::once_flag once;
  static bool h264 = false, hevc = false;
  std::call_once(once, [] {
    h264 = ProbeHardwareEncoder(CodecType::kH264);
    hevc = ProbeHardwareEncoder(CodecType::kHEVC);
  });
  return codec == CodecType::kHEVC ? hevc : h264;
}

std::string EncoderImplementationName(CodecType codec) {
  const bool hevc = codec == CodecType::kHEVC;
  if (HasHardwareEncoder(codec)) return hevc ? "hevc_vaapi" : "h264_vaapi";
  return hevc ? "libx265" : "libx264";
}

OSStatus CreateLibavCompressionSession(const CompressionSessionParams& params,
                                       CompressionOutputCallback callback,
                                       std::unique_ptr<CompressionSession>* session) {
  if (!session || !callback) return kErrParam;
  if (params.width <= 0 || params.height <= 0 || params.width > 8192 || params.height > 8192 ||
      params.width % 2 || params.height % 2) {
    return kErrParam;
  }
  if (params.codec != CodecType::kH264 && params.codec != CodecType::kHEVC) {
    return kErrCouldNotFindEncoder;
  }
  if (HasHardwareEncoder(params.codec)) {
    *session = std::make_unique<LibavCompressionSession>(params, std::move(callback));
    return kNoErr;
  }
  if (params.codec == CodecType::kHEVC) {
    return internal::CreateX265CompressionSession(params, std::move(callback), session);
  }
  return internal::CreateX264CompressionSession(params, std::move(callback), session);
}

}  // namespace video_codec
