// The software encoders whose every picture gets its quantiser from a
// FrameSizeController: the pictures between their submission and their
// output, and the key-frame interval, which is kept here rather than by the
// library so that every key frame is priced as one. Whether a picture is
// left out is decided before anything is done for it: a skipped picture is
// never converted nor given to the library.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/video_codec/frame_size_controller.h"
#include "platform/video_codec/pending_pictures.h"
#include "platform/video_codec/queued_compression_session.h"

namespace video_codec::internal {

class RatedCompressionSession : public QueuedCompressionSession {
 public:
  using QueuedCompressionSession::QueuedCompressionSession;

 protected:
  // Prices the picture, answers it as skipped when it is left out, and
  // otherwise hands it to EncodePicture with its quantiser.
  void EncodeJob(Job& job) final {
    if (!IsOpen()) {
      Answer(job.refcon, kErrEncoderMalfunction, 0);
      return;
    }
    const int64_t pts = NextPts(job.pts_us);
    const std::optional<int> qp = StartPicture(job, pts);
    if (!qp) return;  // left out, answered
    if (!EncodePicture(job, pts, *qp)) {
      CancelPicture(pts);
      Answer(job.refcon, kErrEncoderMalfunction, 0);
    }
  }
  virtual bool IsOpen() const = 0;
  // Converts and encodes one picture at `qp` (a key frame when
  // job.force_key); its output goes to FinishPicture, now or later. False
  // when the picture could not be given to the library.
  virtual bool EncodePicture(Job& job, int64_t pts, int qp) = 0;

  // Frames from one key frame to the next; the library itself is opened
  // without an interval of its own.
  // A newly opened encoder starts with a key frame.
  void SetKeyFrameInterval(int frames) {
    key_interval_ = frames > 0 ? frames : 1;
    since_key_ = key_interval_;
  }
  // The output for `pts`: pictures submitted before it that got none are
  // answered as dropped, then this one is delivered. An output with no
  // picture pending has nobody to go to and is left.
  void FinishPicture(int64_t pts, const uint8_t* data, size_t size, bool key_frame) {
    const auto done =
        pending_.Take(pts, [this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
    if (!done) return;
    since_key_ = key_frame ? 0 : since_key_ + 1;
    rate_.OnEncoded(size, done->info.qp, key_frame, done->info.complexity);
    Deliver(data, size, key_frame, done->refcon, done->info.qp);
  }
  // The encoder closes: what it still holds is answered as dropped.
  void DropPictures() {
    pending_.DropAll([this](void* refcon) { Answer(refcon, kNoErr, kInfoFrameDropped); });
    previous_ = {};
  }

  FrameSizeController rate_;

 private:
  // Picks the picture's quantiser and keeps it pending under `pts`; turns
  // the job into a key frame when the interval is up. Nothing when the
  // picture is left out (the rate buffer is full): it is answered as
  // skipped here.
  std::optional<int> StartPicture(Job& job, int64_t pts) {
    const Complexity complexity = MeasureComplexity(*job.image.get(), previous_.get());
    if (!job.force_key && since_key_ + 1 >= key_interval_) job.force_key = true;
    if (!job.force_key && rate_.ShouldSkip(complexity)) {
      rate_.OnSkipped();
      Answer(job.refcon, kNoErr, kInfoFrameDropped | kInfoFrameSkipped);
      return std::nullopt;
    }
    // The encoder's reference: what the next picture is compared with.
    previous_ = job.image;
    const int qp = rate_.NextQp(job.force_key, complexity);
    pending_.Add(pts, job.refcon, {qp, complexity});
    return qp;
  }
  // The encoder took nothing for `pts`.
  void CancelPicture(int64_t pts) { pending_.Cancel(pts); }

  struct Priced {
    int qp = 0;
    Complexity complexity;
  };
  PendingPictures<Priced> pending_;
  video_buffers::PixelBufferRef previous_;  // what the next picture is compared with
  int key_interval_ = 1 << 30;
  int since_key_ = 0;
};

}  // namespace video_codec::internal
