// The software encoders whose every picture gets its quantiser from a
// FrameSizeController: the pictures between their submission and their
// output, matched by presentation time, and the key-frame interval, which
// is kept here rather than by the library so that every key frame is
// priced as one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/video_codec/frame_size_controller.h"
#include "platform/video_codec/queued_compression_session.h"

namespace video_codec::internal {

class RatedCompressionSession : public QueuedCompressionSession {
 public:
  using QueuedCompressionSession::QueuedCompressionSession;

 protected:
  // Frames from one key frame to the next; the library itself is opened
  // without an interval of its own.
  // A newly opened encoder starts with a key frame.
  void SetKeyFrameInterval(int frames) {
    key_interval_ = frames > 0 ? frames : 1;
    since_key_ = key_interval_;
  }
  // Picks the picture's quantiser and keeps it pending under `pts`; turns
  // the job into a key frame when the interval is up. Nothing when the
  // picture is left out (the rate buffer is full): it is answered as
  // skipped here and must not reach the encoder.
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
    pending_[pts] = {job.refcon, qp, complexity};
    return qp;
  }
  // The encoder took nothing for `pts`.
  void CancelPicture(int64_t pts) { pending_.erase(pts); }
  // The output for `pts`: pictures submitted before it that got none are
  // answered as dropped, then this one is delivered. An output with no
  // picture pending has nobody to go to and is left.
  void FinishPicture(int64_t pts, const uint8_t* data, size_t size, bool key_frame) {
    if (pending_.empty()) return;
    auto it = pending_.find(pts);
    if (it == pending_.end()) it = pending_.begin();
    while (pending_.begin() != it) {
      Answer(pending_.begin()->second.refcon, kNoErr, kInfoFrameDropped);
      pending_.erase(pending_.begin());
    }
    const Pending done = it->second;
    pending_.erase(it);
    since_key_ = key_frame ? 0 : since_key_ + 1;
    rate_.OnEncoded(size, done.qp, key_frame, done.complexity);
    Deliver(data, size, key_frame, done.refcon, done.qp);
  }
  // The encoder closes: what it still holds is answered as dropped.
  void DropPictures() {
    for (const auto& [pts, p] : pending_) Answer(p.refcon, kNoErr, kInfoFrameDropped);
    pending_.clear();
    previous_ = {};
  }

  FrameSizeController rate_;

 private:
  struct Pending {
    void* refcon;
    int qp;
    Complexity complexity;
  };
  std::map<int64_t, Pending> pending_;
  video_buffers::PixelBufferRef previous_;  // what the next picture is compared with
  int key_interval_ = 1 << 30;
  int since_key_ = 0;
};

}  // namespace video_codec::internal
