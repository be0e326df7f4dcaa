#pragma once

#include <atomic>
#include <memory>

#include "api/neteq/neteq_controller.h"
#include "api/neteq/neteq_controller_factory.h"
#include "api/neteq/neteq_factory.h"
#include "remoting/src/remoting_impl/webrtc/playout_advance.h"

namespace remoting {

// The viewer's audio jitter buffer: WebRTC's own, with its level set by
// when the packets arrive against when the playout pulls them, rather than
// by WebRTC's own target (20 ms buckets, a start at 80 ms, and shortening
// only from 30 ms buffered).
//
// This controller leaves every decision to WebRTC's (decoding, concealment,
// merges, comfort noise) except the choice between playing on, speeding up
// and slowing down: it plays on, and speeds up (WebRTC's fast accelerate,
// whole pitch periods of up to 15 ms at a time) only when the jitter buffer
// around it (CreateLowDelayNetEqFactory) asks for such a trim. Slower and
// finer changes are the playout's own (PlayoutAdvance).
class LowDelayNetEqController : public webrtc::NetEqController {
 public:
  // What the controller and the jitter buffer around it share; both run on
  // the playout's thread, resets may come from others.
  struct Trims {
    // Trims the jitter buffer asks for.
    std::atomic<int> wanted{0};
    // A trim is under way.
    std::atomic<bool> busy{false};
    // A trim took sound out since the jitter buffer last looked.
    std::atomic<bool> done{false};
    // A trim could not take sound out (noise-like sound, or too little
    // buffered): the rest of what was asked is dropped.
    std::atomic<bool> failed{false};
  };

  explicit LowDelayNetEqController(const Config& config,
                                   std::shared_ptr<Trims> trims = nullptr);
  ~LowDelayNetEqController() override;

  webrtc::NetEq::Operation GetDecision(const NetEqStatus& status, bool* reset_decoder) override;

  void Reset() override;
  void SoftReset() override;
  void RegisterEmptyPacket() override;
  void SetSampleRate(int fs_hz, size_t output_size_samples) override;
  bool SetMaximumDelay(int delay_ms) override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetBaseMinimumDelay(int delay_ms) override;
  int GetBaseMinimumDelay() const override;
  bool CngRfc3389On() const override;
  bool CngOff() const override;
  void SetCngOff() override;
  void ExpandDecision(webrtc::NetEq::Operation operation) override;
  void AddSampleMemory(int32_t value) override;
  int TargetLevelMs() const override;
  int UnlimitedTargetLevelMs() const override;
  absl::optional<int> PacketArrived(int fs_hz, bool should_update_stats,
                                    const PacketArrivedInfo& info) override;
  void NotifyMutedState() override;
  bool PeakFound() const override;
  int GetFilteredBufferLevel() const override;
  void set_sample_memory(int32_t value) override;
  size_t noise_fast_forward() const override;
  size_t packet_length_samples() const override;
  void set_packet_length_samples(size_t value) override;
  void set_prev_time_scale(bool value) override;

 private:
  // Drops any trim under way or asked for.
  void Forget();
  void FinishTrim(bool took);

  const std::unique_ptr<webrtc::NetEqController> inner_;
  const bool allow_time_stretching_;
  const std::shared_ptr<Trims> trims_;
  // Pulls left for the trim under way; WebRTC decodes ahead first and takes
  // the sound out on the second or third.
  int trim_pulls_ = 0;
};

class LowDelayNetEqControllerFactory : public webrtc::NetEqControllerFactory {
 public:
  explicit LowDelayNetEqControllerFactory(
      std::shared_ptr<LowDelayNetEqController::Trims> trims = nullptr)
      : trims_(std::move(trims)) {}
  std::unique_ptr<webrtc::NetEqController> CreateNetEqController(
      const webrtc::NetEqController::Config& config) const override;

 private:
  const std::shared_ptr<LowDelayNetEqController::Trims> trims_;
};

// WebRTC's jitter buffer with the controller above.
//
// It notes when each packet arrives. At each pull it notes how much earlier
// the pull could have come and still found the packet that holds the end
// of what it takes (the slack). Pulls whose packet was lost are passed
// over. When a second of pulls ends, the least slack less the margin kept
// for jitter is what the playout may spare:
//  - from 15 ms, trims are asked of the controller, one after another
//    while what is left is 15 ms or more (then the playout advance, should
//    they fail; after a failure none for 3 s);
//  - from 2 ms, the playout is asked to run earlier by it, up to 5 ms;
//  - below 0, to run later by it, up to 5 ms.
// After an event that moved the playout at once (a late packet; the
// playout's own pulls moving, at most once a window; the buffer emptied; a
// hold-up of the playout) the window starts again and lasts half a second,
// so what the event left is found within about that.
// So the playout follows the host's clock both ways, loss does not stop
// it, and what a stall left buffered goes within a second or two. When the
// playout itself was held up (the viewer stopped) and says what its sink
// missed, that much of the oldest sound goes at once instead, once it has
// arrived (within 200 ms): whole blocks dropped, the rest by the playout's
// pace.
//
// Bounds of the margin: 3 ms; a packet that comes after its pull (late,
// not lost) raises it by 2 ms, up to 9, but only when that repeats: a late
// packet counts after the session's first 3 s, once per stall (the packets
// that arrive with a late one were held up with it and are passed over
// too), never within 200 ms of a hold-up of the playout (the viewer's own
// stall, not the link's), and raises the margin when it comes within 10 s
// of the last that counted. Each 2 s without a late packet lower it by 2 ms again: after a
// stall the delay is back at its low within 6 s of clean playing.
//
// It also empties itself when the sound has been silent for 100 ms, the
// last second found 5 ms or more to spare, and every packet still buffered
// is known to be silent too: each packet is decoded a second time as it
// arrives, only to judge whether it is silent (no sample beyond about
// -72 dB of full scale). The next packet then plays once it has waited the
// margin, with no playout change or trim left over from before.
//
// Without `advance` there are no playout changes (trims and the flush
// remain).
std::unique_ptr<webrtc::NetEqFactory> CreateLowDelayNetEqFactory(
    std::shared_ptr<PlayoutAdvance> advance = nullptr);

}  // namespace remoting
