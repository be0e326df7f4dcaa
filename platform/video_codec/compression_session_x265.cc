// Software H.265 sessions over libx265 itself: ultrafast/superfast with
// zero-latency tuning (no B-frames, no look-ahead, one frame thread with
// wavefront rows). The rate is ours: every picture gets its quantiser from a
// FrameSizeController (a rate buffer of about one and a half frames), so a
// new rate applies from the next picture whatever the size of the move: no
// reopen, no unasked key frame, the same parameter sets. (This libx265
// accepts new rates through x265_encoder_reconfig but its rate control keeps
// the old ones: measured, moves from 8 to 16, 4 and 2 Mbit/s all stay near
// 7 Mbit/s.) The key-frame interval is ours too (the library makes none on
// its own), so each key frame is priced as one.
#include <spdlog/spdlog.h>

#include <cstring>
#include <string>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "platform/video_buffers/bgrx_to_nv12.h"
#include "platform/video_codec/rated_compression_session.h"

#include <x265.h>

namespace video_codec::internal {

namespace {

// Owners of libx265's handles, each freed by its own function.
struct X265ParamFree {
  void operator()(x265_param* p) const { x265_param_free(p); }
};
struct X265EncoderClose {
  void operator()(x265_encoder* e) const { x265_encoder_close(e); }
};
struct X265PictureFree {
  void operator()(x265_picture* p) const { x265_picture_free(p); }
};
using X265ParamPtr = std::unique_ptr<x265_param, X265ParamFree>;
using X265EncoderPtr = std::unique_ptr<x265_encoder, X265EncoderClose>;
using X265PicturePtr = std::unique_ptr<x265_picture, X265PictureFree>;

// Threads of the BGRA conversion: one per core, at most eight.
int ConverterThreads() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

class X265CompressionSession : public RatedCompressionSession {
 public:
  X265CompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb)
      : RatedCompressionSession(params, std::move(cb)) {}
  ~X265CompressionSession() override { Invalidate(); }

  std::string ImplementationName() const override { return "libx265"; }

 protected:
  bool Open(const Settings& settings) override;
  void Close() override;
  RateChange ApplyRates(const Settings& settings) override;
  bool IsOpen() const override { return encoder_ != nullptr; }
  bool EncodePicture(Job& job, int64_t pts, int qp) override;

 private:
  // Points the picture's planes at the image (luma by reference; chroma
  // split into the session's own planes; BGRA converted to NV12 first).
  bool FillPicture(const video_buffers::PixelBufferRef& image);

  // Declared so that the encoder goes first, the parameters last.
  X265ParamPtr param_;
  X265PicturePtr picture_;
  X265EncoderPtr encoder_;
  std::vector<uint8_t> planes_;  // the chroma planes
  std::unique_ptr<video_buffers::BgrxToNv12> to_nv12_;
  std::vector<uint8_t> nv12_;  // BGRA pictures converted
};

bool X265CompressionSession::Open(const Settings& s) {
  param_.reset(x265_param_alloc());
  if (!param_) return false;
  auto parse = [&](const char* name, const std::string& value) {
    if (x265_param_parse(param_.get(), name, value.c_str()) != 0) {
      spdlog::debug("x265 refused {}={}", name, value);
    }
  };
  if (x265_param_default_preset(param_.get(), s.prioritize_speed ? "ultrafast" : "superfast",
                                "zerolatency") != 0) {
    Close();
    return false;
  }
  param_->logLevel = X265_LOG_ERROR;
  param_->sourceWidth = params_.width;
  param_->sourceHeight = params_.height;
  param_->internalCsp = X265_CSP_I420;
  // Constant quantiser, overridden picture by picture.
  param_->rc.rateControlMode = X265_RC_CQP;
  param_->rc.qp = 30;
  param_->fpsNum = static_cast<uint32_t>(s.FrameRate());
  param_->fpsDenom = 1;
  rate_.SetRate(s.BitRate(), s.FrameRate());
  rate_.SetPictureSize(params_.width, params_.height);
  SetKeyFrameInterval(s.KeyFrameInterval());
  parse("keyint", "-1");  // one key frame at the start, the rest forced
  parse("scenecut", "0");
  parse("open-gop", "0");
  parse("bframes", "0");
  parse("rc-lookahead", "0");
  parse("lookahead-slices", "0");
  // One frame thread: each picture is done before the next starts, with its
  // rows spread over the cores (wavefront).
  parse("frame-threads", "1");
  parse("wpp", "1");
  // The cheapest mode decision: a busy 1080p picture takes a few ms less,
  // which at 60 a second is what the encoder needs to keep up.
  parse("rd", "1");
  parse("repeat-headers", "1");
  parse("annexb", "1");
  parse("aud", "0");
  parse("info", "0");
  parse("hash", "0");
  if (s.bt709) {
    parse("colorprim", "bt709");
    parse("transfer", "bt709");
    parse("colormatrix", "bt709");
  }
  parse("range", "limited");
  if (x265_param_apply_profile(param_.get(), "main") != 0) {
    Close();
    return false;
  }
  encoder_.reset(x265_encoder_open(param_.get()));
  if (!encoder_) {
    Close();
    return false;
  }
  // The encoder may have adjusted what it was given; rate changes start
  // from its own view.
  x265_encoder_parameters(encoder_.get(), param_.get());
  picture_.reset(x265_picture_alloc());
  if (!picture_) {
    Close();
    return false;
  }
  x265_picture_init(param_.get(), picture_.get());
  spdlog::debug("Opened libx265 {}x{}", params_.width, params_.height);

  x265_nal* nals = nullptr;
  uint32_t count = 0;
  if (x265_encoder_headers(encoder_.get(), &nals, &count) < 0 || count == 0) {
    Close();
    return false;
  }
  size_t size = 0;
  for (uint32_t i = 0; i < count; ++i) size += nals[i].sizeBytes;
  UpdateFormatFromUnits(SplitAnnexB(nals[0].payload, size));
  return true;
}

void X265CompressionSession::Close() {
  DropPictures();
  encoder_.reset();
  picture_.reset();
  param_.reset();
  to_nv12_.reset();
}

RateChange X265CompressionSession::ApplyRates(const Settings& s) {
  if (!encoder_) return RateChange::kReopen;
  rate_.SetRate(s.BitRate(), s.FrameRate());
  return RateChange::kApplied;
}

bool X265CompressionSession::FillPicture(const video_buffers::PixelBufferRef& image) {
  const video_buffers::PixelBuffer* pb = image.get();
  // A picture of odd size gives its even part (the encoder's size).
  const int w = params_.width, h = params_.height;
  if (pb->GetWidth() < w || pb->GetHeight() < h) return false;
  const uint8_t* y = nullptr;
  const uint8_t* uv = nullptr;
  size_t y_stride = 0, uv_stride = 0;
  if (pb->GetPixelFormat() == video_buffers::PixelFormat::kNV12) {
    y = pb->GetBaseAddressOfPlane(0);
    y_stride = pb->GetBytesPerRowOfPlane(0);
    uv = pb->GetBaseAddressOfPlane(1);
    uv_stride = pb->GetBytesPerRowOfPlane(1);
  } else {
    // BGRA through the same BT.709 conversion as the capture's pictures.
    if (!to_nv12_) {
      to_nv12_ = std::make_unique<video_buffers::BgrxToNv12>(w, h, ConverterThreads());
      nv12_.resize(size_t(w) * h * 3 / 2);
    }
    to_nv12_->Convert(pb->GetBaseAddressOfPlane(0), pb->GetBytesPerRowOfPlane(0),
                      video_buffers::Nv12Planes{nv12_.data(), size_t(w),
                                                nv12_.data() + size_t(w) * h, size_t(w)});
    y = nv12_.data();
    y_stride = size_t(w);
    uv = nv12_.data() + size_t(w) * h;
    uv_stride = size_t(w);
  }
  // x265 takes its chroma in two planes: split here, the luma by reference.
  const int cw = w / 2, ch = h / 2;
  const size_t chroma = size_t(cw) * ch;
  planes_.resize(chroma * 2);
  uint8_t* u = planes_.data();
  uint8_t* v = u + chroma;
  for (int r = 0; r < ch; ++r) {
    const uint8_t* src = uv + r * uv_stride;
    uint8_t* du = u + size_t(r) * cw;
    uint8_t* dv = v + size_t(r) * cw;
    for (int c = 0; c < cw; ++c) {
      du[c] = src[2 * c];
      dv[c] = src[2 * c + 1];
    }
  }
  picture_->planes[0] = const_cast<uint8_t*>(y);
  picture_->stride[0] = static_cast<int>(y_stride);
  picture_->planes[1] = u;
  picture_->planes[2] = v;
  picture_->stride[1] = picture_->stride[2] = cw;
  return true;
}

bool X265CompressionSession::EncodePicture(Job& job, int64_t pts, int qp) {
  if (!FillPicture(job.image)) return false;
  picture_->pts = pts;
  picture_->sliceType = job.force_key ? X265_TYPE_IDR : X265_TYPE_AUTO;
  picture_->forceqp = qp + 1;
  x265_picture out;
  x265_picture_init(param_.get(), &out);
  x265_nal* nals = nullptr;
  uint32_t count = 0;
  const int result = x265_encoder_encode(encoder_.get(), &nals, &count, picture_.get(), &out);
  if (result < 0) return false;
  if (result == 0 || count == 0) return true;  // answered with a later picture
  size_t size = 0;
  for (uint32_t i = 0; i < count; ++i) size += nals[i].sizeBytes;
  // The payloads of one call lie one after the other in memory.
  FinishPicture(out.pts, nals[0].payload, size, IS_X265_TYPE_I(out.sliceType));
  return true;
}

}  // namespace

OSStatus CreateX265CompressionSession(const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* session) {
  *session = std::make_unique<X265CompressionSession>(params, std::move(callback));
  return kNoErr;
}

}  // namespace video_codec::internal
