// Compression sessions: the VAAPI encoders through libavcodec where the
// machine has them (no B-frames, one picture in flight, a rate buffer of
// about one and a half frames), and otherwise libx264 and libx265 themselves
// (compression_session_x264.cc, compression_session_x265.cc), which take new
// rates in place.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/video_codec/compression_session.h"
#include "platform/video_codec/libav_common.h"
#include "platform/video_codec/pending_pictures.h"
#include "platform/video_codec/queued_compression_session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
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
  bool FillFrame(const video_buffers::PixelBufferRef& image, AVFrame** frame_out);

  AVCodecContext* ctx_ = nullptr;
  AVFrame* sw_frame_ = nullptr;
  SwsContext* sws_ = nullptr;
  int sws_src_format_ = -1;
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
  AVBufferRef* device = internal::OpenVaapiDevice();
  if (!device) return false;

  ctx_ = avcodec_alloc_context3(codec);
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
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = params_.width;
  fc->height = params_.height;
  fc->initial_pool_size = 4;
  if (av_hwframe_ctx_init(frames) < 0) {
    av_buffer_unref(&frames);
    av_buffer_unref(&device);
    avcodec_free_context(&ctx_);
    return false;
  }
  ctx_->hw_frames_ctx = frames;
  av_buffer_unref(&device);
  ctx_->profile = hevc() ? FF_PROFILE_HEVC_MAIN : FF_PROFILE_H264_CONSTRAINED_BASELINE;
  // One picture in flight: each send gives back its own packet.
  av_opt_set_int(ctx_->priv_data, "async_depth", 1, 0);
  if (avcodec_open2(ctx_, codec, nullptr) < 0) {
    avcodec_free_context(&ctx_);
    return false;
  }
  spdlog::debug("Opened {} {}x{}", name, params_.width, params_.height);
  if (ctx_->extradata && ctx_->extradata_size > 0) {
    UpdateFormatFromUnits(SplitAnnexB(ctx_->extradata, static_cast<size_t>(ctx_->extradata_size)));
  }
  return true;
}

void LibavCompressionSession::Close() {
  pending_.DropAll([this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
  avcodec_free_context(&ctx_);
  av_frame_free(&sw_frame_);
  sws_freeContext(sws_);
  sws_ = nullptr;
  sws_src_format_ = -1;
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

bool LibavCompressionSession::FillFrame(const video_buffers::PixelBufferRef& image, AVFrame** out) {
  const video_buffers::PixelBuffer* pb = image.get();
  const bool nv12 = pb->GetPixelFormat() == video_buffers::PixelFormat::kNV12;
  const AVPixelFormat target = AV_PIX_FMT_NV12;
  AVFrame* src = av_frame_alloc();
  // An odd picture loses its last column or row.
  src->width = ctx_->width;
  src->height = ctx_->height;
  src->format = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_BGRA;
  for (size_t p = 0; p < pb->GetPlaneCount(); ++p) {
    src->data[p] = const_cast<uint8_t*>(pb->GetBaseAddressOfPlane(p));
    src->linesize[p] = static_cast<int>(pb->GetBytesPerRowOfPlane(p));
  }
  if (src->format == target) {
    *out = src;  // the encoder copies the picture during the send call
    return true;
  }
  if (!sw_frame_) {
    sw_frame_ = av_frame_alloc();
    sw_frame_->width = ctx_->width;
    sw_frame_->height = ctx_->height;
    sw_frame_->format = target;
    if (av_frame_get_buffer(sw_frame_, 0) < 0) {
      av_frame_free(&src);
      av_frame_free(&sw_frame_);
      return false;
    }
  }
  if (sws_src_format_ != src->format) {
    sws_freeContext(sws_);
    sws_ = sws_getContext(src->width, src->height, static_cast<AVPixelFormat>(src->format),
                          ctx_->width, ctx_->height, target, SWS_POINT, nullptr, nullptr, nullptr);
    sws_src_format_ = src->format;
  }
  if (!sws_ || av_frame_make_writable(sw_frame_) < 0) {
    av_frame_free(&src);
    return false;
  }
  sws_scale(sws_, src->data, src->linesize, 0, src->height, sw_frame_->data, sw_frame_->linesize);
  av_frame_free(&src);
  *out = av_frame_clone(sw_frame_);
  return *out != nullptr;
}

void LibavCompressionSession::EncodeJob(Job& job) {
  AVFrame* frame = nullptr;
  if (!ctx_ || !FillFrame(job.image, &frame)) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  {
    AVFrame* hw = av_frame_alloc();
    if (av_hwframe_get_buffer(ctx_->hw_frames_ctx, hw, 0) < 0 ||
        av_hwframe_transfer_data(hw, frame, 0) < 0) {
      av_frame_free(&hw);
      av_frame_free(&frame);
      Answer(job.refcon, kErrEncoderMalfunction, 0);
      return;
    }
    av_frame_free(&frame);
    frame = hw;
  }
  frame->pts = NextPts(job.pts_us);
  frame->pict_type = job.force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  const int64_t pts = frame->pts;

  const int sent = avcodec_send_frame(ctx_, frame);
  av_frame_free(&frame);
  if (sent < 0) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  pending_.Add(pts, job.refcon);
  // Every packet goes out, each to the picture it belongs to.
  AVPacket* packet = av_packet_alloc();
  while (avcodec_receive_packet(ctx_, packet) == 0) {
    const auto entry = pending_.Take(
        packet->pts, [this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
    if (entry) {
      Deliver(packet->data, static_cast<size_t>(packet->size),
              (packet->flags & AV_PKT_FLAG_KEY) != 0, entry->refcon);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
}

// Whether a VAAPI encoder for the codec opens on this machine (a small
// picture, tried once per process and codec).
bool ProbeHardwareEncoder(CodecType codec) {
  if (internal::FindRenderNode().empty()) return false;
  internal::InitLibavLogging();
  const bool hevc = codec == CodecType::kHEVC;
  const AVCodec* c = avcodec_find_encoder_by_name(hevc ? "hevc_vaapi" : "h264_vaapi");
  AVBufferRef* device = c ? internal::OpenVaapiDevice() : nullptr;
  if (!device) return false;
  bool ok = false;
  AVBufferRef* frames = av_hwframe_ctx_alloc(device);
  auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
  fc->format = AV_PIX_FMT_VAAPI;
  fc->sw_format = AV_PIX_FMT_NV12;
  fc->width = 256;
  fc->height = 256;
  fc->initial_pool_size = 2;
  if (av_hwframe_ctx_init(frames) >= 0) {
    AVCodecContext* ctx = avcodec_alloc_context3(c);
    ctx->width = 256;
    ctx->height = 256;
    ctx->time_base = AVRational{1, 60};
    ctx->pix_fmt = AV_PIX_FMT_VAAPI;
    ctx->hw_frames_ctx = av_buffer_ref(frames);
    ok = avcodec_open2(ctx, c, nullptr) >= 0;
    avcodec_free_context(&ctx);
  }
  av_buffer_unref(&frames);
  av_buffer_unref(&device);
  return ok;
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
