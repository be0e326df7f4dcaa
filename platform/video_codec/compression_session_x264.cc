// Software H.264 sessions over libx264 itself: superfast/veryfast with
// zero-latency tuning (no B-frames, no look-ahead, sliced threads). The rate
// is x264's own: constant quality (CRF 18) capped by its VBV at the target
// rate with a buffer of kRateBufferFrames frame budgets, so no picture is
// far larger than its share and a still screen costs nothing; new rates move
// in place through x264_encoder_reconfig (no reopen, no key frame). NV12 and
// BGRA pictures go in as they are.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "platform/video_codec/queued_compression_session.h"

extern "C" {
#include <x264.h>
}

namespace video_codec::internal {

namespace {

constexpr float kQuality = 18;  // CRF: what a picture costs when the rate allows
constexpr int kMaxReportedQp = 51;

// Slices for the sliced threads: one per core, at most eight.
int SliceThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

class X264CompressionSession : public QueuedCompressionSession {
 public:
  X264CompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb)
      : QueuedCompressionSession(params, std::move(cb)) {}
  ~X264CompressionSession() override { Invalidate(); }

 protected:
  bool Open(const Settings& settings) override;
  void Close() override;
  bool ApplyRates(const Settings& settings) override;
  void EncodeJob(Job& job) override;

 private:
  // x264 drains its VBV by max rate / the frame rate it was opened with; a
  // different rate of pictures is met by scaling the max rate, so that each
  // picture's share is the target over the real rate of pictures.
  void SetVbv(const Settings& s, x264_param_t* param) const;

  x264_t* encoder_ = nullptr;
  int opened_fps_ = 60;
  // Pictures submitted and not yet answered, by presentation time.
  std::map<int64_t, void*> pending_;
};

void X264CompressionSession::SetVbv(const Settings& s, x264_param_t* param) const {
  const double scale = double(opened_fps_) / s.FrameRate();
  const double max_kbps = double(s.MaxBitRate()) * scale / 1000;
  param->rc.i_vbv_max_bitrate = std::max(1, static_cast<int>(max_kbps));
  param->rc.i_vbv_buffer_size =
      std::max(1, static_cast<int>(double(s.RateBufferBits()) / 1000));
}

bool X264CompressionSession::Open(const Settings& s) {
  x264_param_t param;
  if (x264_param_default_preset(&param, s.prioritize_speed ? "superfast" : "veryfast",
                                "zerolatency") < 0) {
    return false;
  }
  auto parse = [&](const char* name, const std::string& value) {
    if (x264_param_parse(&param, name, value.c_str()) != 0) {
      spdlog::debug("x264 refused {}={}", name, value);
    }
  };
  param.i_log_level = X264_LOG_ERROR;
  param.i_width = params_.width;
  param.i_height = params_.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<uint32_t>(s.FrameRate());
  param.i_fps_den = 1;
  param.b_vfr_input = 0;
  param.i_threads = SliceThreads();
  param.b_sliced_threads = 1;
  param.i_sync_lookahead = 0;
  param.rc.i_lookahead = 0;
  param.i_bframe = 0;
  param.i_scenecut_threshold = 0;
  param.i_keyint_max = s.KeyFrameInterval();
  param.i_keyint_min = param.i_keyint_max;
  param.b_repeat_headers = 1;
  param.b_annexb = 1;
  param.b_aud = 0;
  param.rc.i_rc_method = X264_RC_CRF;
  param.rc.f_rf_constant = kQuality;
  opened_fps_ = s.FrameRate();
  SetVbv(s, &param);
  if (s.bt709) {
    parse("colorprim", "bt709");
    parse("transfer", "bt709");
    parse("colormatrix", "bt709");
  }
  parse("range", "tv");
  if (x264_param_apply_profile(&param, s.profile ? "baseline" : "high") < 0) return false;
  encoder_ = x264_encoder_open(&param);
  if (!encoder_) return false;
  spdlog::debug("Opened libx264 {}x{}", params_.width, params_.height);

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_, &nals, &count) < 0 || count <= 0) {
    Close();
    return false;
  }
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += static_cast<size_t>(nals[i].i_payload);
  UpdateFormatFromUnits(SplitAnnexB(nals[0].p_payload, size));
  return true;
}

void X264CompressionSession::Close() {
  for (const auto& [pts, refcon] : pending_) Answer(refcon, kNoErr, kInfoFrameDropped);
  pending_.clear();
  if (encoder_) x264_encoder_close(encoder_);
  encoder_ = nullptr;
}

bool X264CompressionSession::ApplyRates(const Settings& s) {
  if (!encoder_) return false;
  x264_param_t param;
  x264_encoder_parameters(encoder_, &param);
  SetVbv(s, &param);
  // Taken from the next picture on; the parameter sets stay as they are.
  if (x264_encoder_reconfig(encoder_, &param) < 0) {
    spdlog::warn("x264 refused the rate {} kbit/s", param.rc.i_vbv_max_bitrate);
  }
  return true;
}

void X264CompressionSession::EncodeJob(Job& job) {
  const video_buffers::PixelBuffer* pb = job.image.get();
  if (!encoder_ || !pb) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  x264_picture_t in;
  x264_picture_init(&in);
  const bool nv12 = pb->GetPixelFormat() == video_buffers::PixelFormat::kNV12;
  in.img.i_csp = nv12 ? X264_CSP_NV12 : X264_CSP_BGRA;
  in.img.i_plane = nv12 ? 2 : 1;
  for (int p = 0; p < in.img.i_plane; ++p) {
    in.img.plane[p] = const_cast<uint8_t*>(pb->GetBaseAddressOfPlane(static_cast<size_t>(p)));
    in.img.i_stride[p] = static_cast<int>(pb->GetBytesPerRowOfPlane(static_cast<size_t>(p)));
  }
  in.i_pts = NextPts(job.pts_us);
  in.i_type = job.force_key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  in.i_qpplus1 = X264_QP_AUTO;
  pending_[in.i_pts] = job.refcon;

  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
  if (size < 0) {
    pending_.erase(in.i_pts);
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  if (size == 0 || count == 0 || pending_.empty()) return;  // answered with a later picture
  auto it = pending_.find(out.i_pts);
  if (it == pending_.end()) it = pending_.begin();
  // Pictures older than this output that got none were dropped.
  while (pending_.begin() != it) {
    Answer(pending_.begin()->second, kNoErr, kInfoFrameDropped);
    pending_.erase(pending_.begin());
  }
  void* refcon = it->second;
  pending_.erase(it);
  // x264 goes past the standard's 51 by thresholding coefficients; the
  // stream's own quantiser stops there.
  const int qp = out.i_qpplus1 > 0 ? std::min(out.i_qpplus1 - 1, kMaxReportedQp) : -1;
  // The payloads of one call lie one after the other in memory.
  Deliver(nals[0].p_payload, static_cast<size_t>(size), out.b_keyframe != 0, refcon, qp);
}

}  // namespace

OSStatus CreateX264CompressionSession(const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* session) {
  *session = std::make_unique<X264CompressionSession>(params, std::move(callback));
  return kNoErr;
}

}  // namespace video_codec::internal
