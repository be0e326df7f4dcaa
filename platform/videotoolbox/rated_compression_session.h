// The software encoders whose every picture gets its quantiser from a
// FrameSizeController: the pictures between their submission and their
// output, matched by presentation time.
#pragma once

#include <cstdint>
#include <map>

#include "platform/videotoolbox/frame_size_controller.h"
#include "platform/videotoolbox/queued_compression_session.h"

namespace videotoolbox::internal {

class RatedCompressionSession : public QueuedCompressionSession {
 public:
  using QueuedCompressionSession::QueuedCompressionSession;

 protected:
  // Picks the picture's quantiser and keeps it pending under `pts`.
  int StartPicture(const Job& job, int64_t pts) {
    const Complexity complexity = MeasureComplexity(*job.image.get(), previous_.get());
    previous_ = job.image;
    const int qp = rate_.NextQp(job.force_key, complexity);
    pending_[pts] = {job.refcon, qp, complexity};
    return qp;
  }
  // The encoder took nothing for `pts`.
  void CancelPicture(int64_t pts) { pending_.erase(pts); }
  // The output for `pts`: pictures submitted before it that got none are
  // answered as dropped, then this one is delivered.
  void FinishPicture(int64_t pts, const uint8_t* data, size_t size, bool key_frame) {
    auto it = pending_.find(pts);
    if (it == pending_.end()) it = pending_.begin();
    while (pending_.begin() != it) {
      Answer(pending_.begin()->second.refcon, kNoErr, kInfoFrameDropped);
      pending_.erase(pending_.begin());
    }
    const Pending done = it->second;
    pending_.erase(it);
    rate_.OnEncoded(size, done.qp, key_frame, done.complexity);
    Deliver(data, size, key_frame, done.refcon);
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
  corevideo::PixelBufferRef previous_;  // what the next picture is compared with
};

}  // namespace videotoolbox::internal
