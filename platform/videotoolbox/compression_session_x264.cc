// Software H.264 sessions over libx264 itself: superfast/veryfast with
// zero-latency tuning (no B-frames, no look-ahead, sliced threads). As for
// H.265, the rate is ours: every picture gets its quantiser from a
// FrameSizeController (a rate buffer of about one and a half frames), so a
// new rate applies from the next picture, in place. (x264's own average-rate
// control under a buffer this small stays about a quarter below its target.)
// NV12 and BGRA pictures go in as they are.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

#include "platform/videotoolbox/rated_compression_session.h"

extern "C" {
#include <x264.h>
}

namespace videotoolbox::internal {

namespace {

// Slices for the sliced threads: one per core, at most eight.
int SliceThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

class X264CompressionSession : public RatedCompressionSession {
 public:
  X264CompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb)
      : RatedCompressionSession(params, std::move(cb)) {}
  ~X264CompressionSession() override { Invalidate(); }

 protected:
  bool Open(const Settings& settings) override;
  void Close() override;
  bool ApplyRates(const Settings& settings) override;
  void EncodeJob(Job& job) override;

 private:
  x264_t* encoder_ = nullptr;
};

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
  // Every picture's quantiser is forced; x264 takes a forced one only in
  // its rate-controlled modes, so it runs one that never gets to choose.
  param.rc.i_rc_method = X264_RC_CRF;
  param.rc.f_rf_constant = 23;
  if (s.bt709) {
    parse("colorprim", "bt709");
    parse("transfer", "bt709");
    parse("colormatrix", "bt709");
  }
  parse("range", "tv");
  if (x264_param_apply_profile(&param, s.profile ? "baseline" : "high") < 0) return false;
  encoder_ = x264_encoder_open(&param);
  if (!encoder_) return false;
  rate_.SetRate(s.BitRate(), s.FrameRate());
  rate_.SetPictureSize(params_.width, params_.height);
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
  DropPictures();
  if (encoder_) x264_encoder_close(encoder_);
  encoder_ = nullptr;
}

bool X264CompressionSession::ApplyRates(const Settings& s) {
  if (!encoder_) return false;
  rate_.SetRate(s.BitRate(), s.FrameRate());
  return true;
}

void X264CompressionSession::EncodeJob(Job& job) {
  const corevideo::PixelBuffer* pb = job.image.get();
  if (!encoder_ || !pb) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  x264_picture_t in;
  x264_picture_init(&in);
  const bool nv12 = pb->GetPixelFormat() == corevideo::PixelFormat::kNV12;
  in.img.i_csp = nv12 ? X264_CSP_NV12 : X264_CSP_BGRA;
  in.img.i_plane = nv12 ? 2 : 1;
  for (int p = 0; p < in.img.i_plane; ++p) {
    in.img.plane[p] = const_cast<uint8_t*>(pb->GetBaseAddressOfPlane(static_cast<size_t>(p)));
    in.img.i_stride[p] = static_cast<int>(pb->GetBytesPerRowOfPlane(static_cast<size_t>(p)));
  }
  in.i_pts = NextPts(job.pts_us);
  in.i_type = job.force_key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  in.i_qpplus1 = StartPicture(job, in.i_pts) + 1;

  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int size = x264_encoder_encode(encoder_, &nals, &count, &in, &out);
  if (size < 0) {
    CancelPicture(in.i_pts);
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  if (size == 0 || count == 0) return;  // answered with a later picture
  // The payloads of one call lie one after the other in memory.
  FinishPicture(out.i_pts, nals[0].p_payload, static_cast<size_t>(size), out.b_keyframe != 0);
}

}  // namespace

OSStatus CreateX264CompressionSession(const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* session) {
  *session = std::make_unique<X264CompressionSession>(params, std::move(callback));
  return kNoErr;
}

}  // namespace videotoolbox::internal
