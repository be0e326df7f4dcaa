// Software H.264 sessions over libx264 itself, with zero-latency tuning (no
// B-frames, no look-ahead, sliced threads). The rate is x264's own: constant
// quality (CRF 18) capped by its VBV at the target rate with a buffer of
// X264BufferFrames frame budgets, so no picture is far larger than its share
// and a still screen costs nothing; new rates move in place through
// x264_encoder_reconfig (no reopen, no key frame), and what x264 applied is
// read back. The speed follows the measured encode time (EncoderSpeed), from
// ultrafast's analysis to faster's, also in place. NV12 pictures go in as
// they are (x264 keeps its pictures as NV12); BGRA ones are converted first.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/video_buffers/bgrx_to_nv12.h"
#include "platform/video_codec/encoder_speed.h"
#include "platform/video_codec/pending_pictures.h"
#include "platform/video_codec/queued_compression_session.h"

extern "C" {
#include <x264.h>
}

namespace video_codec::internal {

namespace {

constexpr float kQuality = 18;  // CRF: what a picture costs when the rate allows
constexpr int kMaxReportedQp = 51;
// The buffer in frame budgets, by the rate of pictures. Without look-ahead
// x264 plans each picture to leave part of its buffer, so a small buffer
// holds the stream below its rate; a large one lets single pictures (a
// still picture being refined) grow past their share. Measured at 640x360
// in full motion, delivered share of the rate:
//   budgets       10/s  20/s  30/s  60/s  120/s
//   1.5           78 %  77 %  83 %  91 %  90 %
//   1.6                       94 %  97 %  95 %
//   1.75          87 %  93 %  98 %  99 %  98 %
//   2             102 % 100 % 100 % 100 % 100 %
// At 60 a second and more, where a still picture refined by x264 must stay
// near its share, the smallest buffer that reaches the rate.
// Both hold at least the one picture's drain that x264 raises a smaller
// buffer to.
double X264BufferFrames(int frames_per_second) {
  return frames_per_second < 30 ? 2.0 : frames_per_second < 60 ? 1.75 : 1.6;
}

// The speed steps, fastest first, moved between in place; the fastest step
// is ultrafast's analysis with one sub-pixel refinement, which an encoder
// opened with some cannot give up. What cannot move in place (the entropy
// coder, the 8x8 transform, weighted prediction, adaptive quantisation) is
// the opening step's: an encoder opened at the fastest step codes CAVLC
// throughout, which costs both sides about a third less than CABAC at these
// rates; one opened at a slower step has superfast's.
const char* const kSpeedSteps[] = {"ultrafast", "superfast", "veryfast", "faster"};
constexpr int kSpeedStepCount = 4;
constexpr int kOpenStep = 1;

const char* OpeningPreset(int step) { return step == 0 ? "ultrafast" : "superfast"; }
// References the faster step uses; the encoder is opened with that many, so
// that each step may use as many as it wants.
constexpr int kMaxReferences = 2;

// Slices for the sliced threads: one per core, at most eight.
int SliceThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 8u));
}

// Slices for the encoder: from 1080 rows at most six, where thinner ones
// cost more in hand-offs between the threads than they save (1080p at 60 on
// 8 cores: about a tenth less CPU and a lower encode time than 8). Four
// left the picture after a key frame blurred (under 25 dB where 8 and 6 give
// over 29) while x264 pays its buffer back.
int EncoderSlices(int height) {
  return height >= 1080 ? std::min(SliceThreads(), 6) : SliceThreads();
}

// x264's own messages go to our log: its warnings (a value it changed) at
// warn level.
void X264Log(void*, int level, const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  std::string line(text);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  switch (level) {
    case X264_LOG_ERROR: spdlog::error("x264: {}", line); break;
    case X264_LOG_WARNING:
      // A key frame larger than the buffer is told of picture by picture.
      if (line.rfind("VBV underflow", 0) == 0) {
        spdlog::debug("x264: {}", line);
      } else {
        spdlog::warn("x264: {}", line);
      }
      break;
    default: spdlog::debug("x264: {}", line); break;
  }
}

// The analysis of one speed step, moved onto `param` (the fields that
// x264_encoder_reconfig takes). The references are the step's own, within
// the kMaxReferences the encoder was opened with.
void ApplySpeedStep(int step, x264_param_t* param) {
  x264_param_t preset;
  x264_param_default_preset(&preset, kSpeedSteps[step], "zerolatency");
  param->analyse.inter = preset.analyse.inter;
  param->analyse.intra = preset.analyse.intra;
  param->analyse.i_me_method = preset.analyse.i_me_method;
  param->analyse.i_me_range = preset.analyse.i_me_range;
  param->analyse.i_subpel_refine = std::max(preset.analyse.i_subpel_refine, 1);
  param->analyse.i_trellis = preset.analyse.i_trellis;
  param->analyse.b_mixed_references = preset.analyse.b_mixed_references;
  param->analyse.b_fast_pskip = preset.analyse.b_fast_pskip;
  param->analyse.b_dct_decimate = preset.analyse.b_dct_decimate;
  param->b_deblocking_filter = preset.b_deblocking_filter;
  param->i_frame_reference = std::min(preset.i_frame_reference, kMaxReferences);
}

// The step whose analysis `param` holds; -1 when it holds none of them.
// (Of the partitions, those x264 removes where the profile or the motion
// search lacks them are left out.)
int SpeedStepOf(const x264_param_t& param) {
  constexpr unsigned kRemovable = X264_ANALYSE_I8x8 | X264_ANALYSE_PSUB8x8;
  for (int step = 0; step < kSpeedStepCount; ++step) {
    x264_param_t expected = param;
    ApplySpeedStep(step, &expected);
    if ((expected.analyse.inter & ~kRemovable) == (param.analyse.inter & ~kRemovable) &&
        (expected.analyse.intra & ~kRemovable) == (param.analyse.intra & ~kRemovable) &&
        expected.analyse.i_me_method == param.analyse.i_me_method &&
        expected.analyse.i_me_range == param.analyse.i_me_range &&
        expected.analyse.i_subpel_refine == param.analyse.i_subpel_refine &&
        expected.analyse.i_trellis == param.analyse.i_trellis &&
        expected.i_frame_reference == param.i_frame_reference) {
      return step;
    }
  }
  return -1;
}

int64_t SteadyNowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The owner of a libx264 encoder.
struct X264EncoderClose {
  void operator()(x264_t* e) const { x264_encoder_close(e); }
};
using X264EncoderPtr = std::unique_ptr<x264_t, X264EncoderClose>;

class X264CompressionSession : public QueuedCompressionSession {
 public:
  X264CompressionSession(const CompressionSessionParams& params, CompressionOutputCallback cb,
                         std::function<int64_t()> now_us)
      : QueuedCompressionSession(params, std::move(cb)),
        now_us_(now_us ? std::move(now_us) : SteadyNowUs) {}
  ~X264CompressionSession() override { Invalidate(); }

  std::string ImplementationName() const override { return "libx264"; }
  std::optional<AppliedRateBuffer> GetAppliedRateBuffer() const override {
    std::lock_guard<std::mutex> lock(applied_mutex_);
    return applied_;
  }
  std::optional<AppliedSpeedStep> GetAppliedSpeedStep() const override {
    std::lock_guard<std::mutex> lock(applied_mutex_);
    if (!applied_step_) return std::nullopt;
    return AppliedSpeedStep{wanted_step_.load(), *applied_step_};
  }

 protected:
  bool Open(const Settings& settings) override;
  void Close() override;
  RateChange ApplyRates(const Settings& settings) override;
  void EncodeJob(Job& job) override;

 private:
  // x264 drains its VBV by max rate / the frame rate it was opened with; a
  // different rate of pictures is met by scaling the max rate, so that each
  // picture's share is the target over the real rate of pictures.
  void SetVbv(const Settings& s, x264_param_t* param);
  // Reads back what x264 applied and says so when it is not what we asked.
  void ReadBackVbv();
  // Hands x264 the rates and the speed step wanted now, on top of the
  // parameters in force. x264 takes a change with the next picture, and a
  // second change before that replaces the first, so every change carries
  // both: a speed move is never undone by new rates, nor the reverse.
  bool Reconfigure();
  void OnEncodeTime(int64_t now_us, int64_t encode_us);
  // BGRA pictures in NV12, which x264 takes.
  bool ConvertBgra(const video_buffers::PixelBuffer& pb);

  const std::function<int64_t()> now_us_;  // a steady clock
  X264EncoderPtr encoder_;
  Settings rates_;  // the rates asked for last
  int opened_fps_ = 60;
  int frame_rate_ = 60;
  int wanted_buffer_kbit_ = 0;
  bool read_back_ = false;  // rates changed: what x264 applied is read after the next picture
  PendingPictures<NoInfo> pending_;
  std::optional<EncoderSpeed> speed_;
  std::unique_ptr<video_buffers::BgrxToNv12> to_nv12_;
  std::vector<uint8_t> nv12_;
  mutable std::mutex applied_mutex_;
  std::optional<AppliedRateBuffer> applied_;
  std::atomic<int> wanted_step_{-1};
  std::optional<int> applied_step_;  // as the parameters in force say
};

void X264CompressionSession::SetVbv(const Settings& s, x264_param_t* param) {
  const double scale = double(opened_fps_) / s.FrameRate();
  const int max_kbit = std::max(1, static_cast<int>(double(s.MaxBitRate()) * scale / 1000));
  param->rc.i_vbv_max_bitrate = max_kbit;
  // X264BufferFrames budgets at the rate of pictures, and never less than
  // what x264 drains in one picture (it would raise a smaller one itself).
  const int one_picture_kbit = static_cast<int>(max_kbit / double(opened_fps_));
  const double buffer_bits = double(s.MaxBitRate()) * X264BufferFrames(s.FrameRate()) / s.FrameRate();
  wanted_buffer_kbit_ = std::max({1, static_cast<int>(buffer_bits / 1000), one_picture_kbit});
  param->rc.i_vbv_buffer_size = wanted_buffer_kbit_;
  frame_rate_ = s.FrameRate();
}

void X264CompressionSession::ReadBackVbv() {
  x264_param_t applied;
  x264_encoder_parameters(encoder_.get(), &applied);
  if (applied.rc.i_vbv_buffer_size != wanted_buffer_kbit_) {
    spdlog::warn("x264 applied a rate buffer of {} kbit instead of {} kbit",
                 applied.rc.i_vbv_buffer_size, wanted_buffer_kbit_);
  }
  std::lock_guard<std::mutex> lock(applied_mutex_);
  applied_step_ = SpeedStepOf(applied);
  // In bits per second at the real rate of pictures.
  applied_ = AppliedRateBuffer{int64_t{wanted_buffer_kbit_} * 1000,
                               int64_t{applied.rc.i_vbv_buffer_size} * 1000,
                               int64_t{applied.rc.i_vbv_max_bitrate} * 1000 * frame_rate_ /
                                   std::max(opened_fps_, 1)};
}

bool X264CompressionSession::Open(const Settings& s) {
  // Where the machine's speed is known, from the step it needs; a session
  // that puts speed first starts at the fastest and is made slower only
  // where the pictures leave most of their time unused.
  const int start = speed_ ? speed_->step() : (s.prioritize_speed ? 0 : kOpenStep);
  x264_param_t param;
  if (x264_param_default_preset(&param, OpeningPreset(start), "zerolatency") < 0) return false;
  auto parse = [&](const char* name, const std::string& value) {
    if (x264_param_parse(&param, name, value.c_str()) != 0) {
      spdlog::debug("x264 refused {}={}", name, value);
    }
  };
  param.pf_log = X264Log;
  param.p_log_private = nullptr;
  param.i_log_level = X264_LOG_WARNING;
  param.i_width = params_.width;
  param.i_height = params_.height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = static_cast<uint32_t>(s.FrameRate());
  param.i_fps_den = 1;
  param.b_vfr_input = 0;
  param.i_threads = EncoderSlices(params_.height);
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
  rates_ = s;
  SetVbv(s, &param);
  if (s.bt709) {
    parse("colorprim", "bt709");
    parse("transfer", "bt709");
    parse("colormatrix", "bt709");
  }
  parse("range", "tv");
  if (x264_param_apply_profile(&param, s.profile ? "baseline" : "high") < 0) return false;
  speed_.emplace(kSpeedStepCount, start);
  wanted_step_ = start;
  ApplySpeedStep(speed_->step(), &param);
  // x264 fixes the reference count at open (later changes may only lower
  // it): opened with the most any step uses, then set to the step's own
  // from the first picture on.
  param.i_frame_reference = kMaxReferences;
  encoder_.reset(x264_encoder_open(&param));
  if (!encoder_) return false;
  spdlog::debug("Opened libx264 {}x{}", params_.width, params_.height);
  if (!Reconfigure()) {
    Close();
    return false;
  }
  ReadBackVbv();

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(encoder_.get(), &nals, &count) < 0 || count <= 0) {
    Close();
    return false;
  }
  size_t size = 0;
  for (int i = 0; i < count; ++i) size += static_cast<size_t>(nals[i].i_payload);
  UpdateFormatFromUnits(SplitAnnexB(nals[0].p_payload, size));
  return true;
}

void X264CompressionSession::Close() {
  pending_.DropAll([this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
  encoder_.reset();
  to_nv12_.reset();
}

bool X264CompressionSession::Reconfigure() {
  x264_param_t param;
  x264_encoder_parameters(encoder_.get(), &param);
  SetVbv(rates_, &param);
  if (speed_) ApplySpeedStep(speed_->step(), &param);
  // Taken from the next picture on; the parameter sets stay as they are.
  if (x264_encoder_reconfig(encoder_.get(), &param) < 0) return false;
  read_back_ = true;
  return true;
}

RateChange X264CompressionSession::ApplyRates(const Settings& s) {
  if (!encoder_) return RateChange::kReopen;
  const Settings before = rates_;
  rates_ = s;
  if (!Reconfigure()) {
    rates_ = before;
    return RateChange::kRefused;
  }
  return RateChange::kApplied;
}

void X264CompressionSession::OnEncodeTime(int64_t now_us, int64_t encode_us) {
  if (!speed_) return;
  // Pictures are grabbed on the display's grid; a lower rate of pictures
  // (a quiet screen, or an encoder that cannot keep up) leaves the budget
  // that of the display.
  const int64_t interval_us = 1'000'000 / std::max(frame_rate_, kDisplayFrameRate);
  const int before = speed_->step();
  const std::optional<int> step = speed_->OnPicture(now_us, encode_us, interval_us);
  if (!step) return;
  wanted_step_ = *step;
  if (!Reconfigure()) {
    spdlog::warn("x264 refused the speed {}", kSpeedSteps[*step]);
    return;
  }
  spdlog::info("x264 speed {} -> {}: {:.1f} ms a picture against {:.1f} ms", kSpeedSteps[before],
               kSpeedSteps[*step], encode_us / 1000.0, interval_us / 1000.0);
}

bool X264CompressionSession::ConvertBgra(const video_buffers::PixelBuffer& pb) {
  // A picture of odd size gives its even part (the encoder's size).
  const int w = params_.width, h = params_.height;
  if (pb.GetWidth() < w || pb.GetHeight() < h) return false;
  if (!to_nv12_) {
    // The stream says BT.709: the pictures are converted by its equations.
    to_nv12_ = std::make_unique<video_buffers::BgrxToNv12>(w, h, SliceThreads());
    nv12_.resize(size_t(w) * h * 3 / 2);
  }
  to_nv12_->Convert(pb.GetBaseAddressOfPlane(0), pb.GetBytesPerRowOfPlane(0),
                    video_buffers::Nv12Planes{nv12_.data(), size_t(w),
                                              nv12_.data() + size_t(w) * h, size_t(w)});
  return true;
}

void X264CompressionSession::EncodeJob(Job& job) {
  const video_buffers::PixelBuffer* pb = job.image.get();
  if (!encoder_ || !pb) {
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  const int64_t start_us = now_us_();
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_NV12;
  in.img.i_plane = 2;
  if (pb->GetPixelFormat() == video_buffers::PixelFormat::kNV12) {
    for (int p = 0; p < 2; ++p) {
      in.img.plane[p] = const_cast<uint8_t*>(pb->GetBaseAddressOfPlane(static_cast<size_t>(p)));
      in.img.i_stride[p] = static_cast<int>(pb->GetBytesPerRowOfPlane(static_cast<size_t>(p)));
    }
  } else {
    if (!ConvertBgra(*pb)) {
      Answer(job.refcon, kErrEncoderMalfunction, 0);
      return;
    }
    in.img.plane[0] = nv12_.data();
    in.img.plane[1] = nv12_.data() + size_t(params_.width) * params_.height;
    in.img.i_stride[0] = in.img.i_stride[1] = params_.width;
  }
  in.i_pts = NextPts(job.pts_us);
  in.i_type = job.force_key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  in.i_qpplus1 = X264_QP_AUTO;
  pending_.Add(in.i_pts, job.refcon);

  x264_picture_t out;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int size = x264_encoder_encode(encoder_.get(), &nals, &count, &in, &out);
  if (size < 0) {
    pending_.Cancel(in.i_pts);
    Answer(job.refcon, kErrEncoderMalfunction, 0);
    return;
  }
  if (read_back_) {
    read_back_ = false;
    ReadBackVbv();
  }
  const int64_t end_us = now_us_();
  OnEncodeTime(end_us, end_us - start_us);
  if (size == 0 || count == 0) return;  // answered with a later picture
  const auto entry =
      pending_.Take(out.i_pts, [this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
  if (!entry) return;
  // x264 goes past the standard's 51 by thresholding coefficients; the
  // stream's own quantiser stops there.
  const int qp = out.i_qpplus1 > 0 ? std::min(out.i_qpplus1 - 1, kMaxReportedQp) : -1;
  // The payloads of one call lie one after the other in memory.
  Deliver(nals[0].p_payload, static_cast<size_t>(size), out.b_keyframe != 0, entry->refcon, qp);
}

}  // namespace

OSStatus CreateX264CompressionSession(const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* session) {
  return CreateX264CompressionSessionTimedBy(params, std::move(callback), session, {});
}

OSStatus CreateX264CompressionSessionTimedBy(const CompressionSessionParams& params,
                                             CompressionOutputCallback callback,
                                             std::unique_ptr<CompressionSession>* session,
                                             std::function<int64_t()> now_us) {
  *session = std::make_unique<X264CompressionSession>(params, std::move(callback), std::move(now_us));
  return kNoErr;
}

}  // namespace video_codec::internal
