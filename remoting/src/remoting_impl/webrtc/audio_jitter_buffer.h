#pragma once

#include <atomic>
#include <memory>

#include "api/neteq/neteq_controller.h"
#include "api/neteq/neteq_controller_factory.h"
#include "api/neteq/neteq_factory.h"
#include "remoting/src/remoting_impl/webrtc/playout_advance.h"

namespace remoting {

// The viewer's audio jitter buffer: WebRTC's own, whose level is kept just
// above what the link has needed.
//
// WebRTC's controller keeps the buffer anywhere between three quarters of
// its target and 20 ms above the low mark (15 to 35 ms at its floor target
// of 20 ms), counting only the packets not yet decoded. A stream starts with
// about 40 ms buffered (half the 80 ms start target) and is shortened only
// to just under 35 ms, where it then stays for the session.
//
// This controller leaves every decision to WebRTC's except how full the
// buffer is kept. It counts what is buffered, decoded or not, and notes the
// least that was buffered at any pull over a second: sound that was buffered
// all that time was never needed. WebRTC's fast accelerate takes out up to
// 15 ms at a time (whole pitch periods); as many are asked for as keep that
// least at one packet and 3 ms or more. Where the least was below that, the
// sound is stretched by a pitch period (WebRTC's preemptive expand) instead.
// The buffer so settles between 3 and 18 ms above one packet and what the
// link's jitter took.
//
// WebRTC shortens the sound only with 20 ms decoded ahead, so only while 30
// ms or more are buffered. A late packet, met by concealment, raises the
// level by as much as was concealed, and below 30 ms nothing takes that out
// again. The jitter buffer around this controller (CreateLowDelayNetEqFactory)
// empties itself instead, once the sound has been silent for a while: what
// it drops is silence too, and the next packet plays at once.
class LowDelayNetEqController : public webrtc::NetEqController {
 public:
  // What the controller and the jitter buffer around it share.
  struct Spare {
    // How far the least level of the last window was above the one kept
    // (negative when below); 0 until a window has ended.
    std::atomic<int> ms{0};
    // The buffer was emptied since the controller last looked.
    std::atomic<bool> flushed{false};
  };

  explicit LowDelayNetEqController(const Config& config,
                                   std::shared_ptr<Spare> spare = nullptr);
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

  // Pulls over which the least level is taken.
  static constexpr int kWindowPulls = 100;

 private:
  void RestartWindow();
  // Drops the window and any trim under way or allowed.
  void Forget();
  // Asks for a trim, and for it again over the next pulls until it is done.
  webrtc::NetEq::Operation StartTrim();

  const std::unique_ptr<webrtc::NetEqController> inner_;
  const bool allow_time_stretching_;
  const std::shared_ptr<Spare> spare_;
  int samples_per_ms_ = 48;
  int output_size_samples_ = 480;
  int window_pulls_ = 0;
  int least_level_ms_ = 0;
  // Pulls left in which to ask for the trim under way; WebRTC decodes ahead
  // first and takes the sound out on the second or third.
  int trim_pulls_ = 0;
  // Trims that the last window still allows after the one under way.
  int trims_left_ = 0;
};

class LowDelayNetEqControllerFactory : public webrtc::NetEqControllerFactory {
 public:
  explicit LowDelayNetEqControllerFactory(
      std::shared_ptr<LowDelayNetEqController::Spare> spare = nullptr)
      : spare_(std::move(spare)) {}
  std::unique_ptr<webrtc::NetEqController> CreateNetEqController(
      const webrtc::NetEqController::Config& config) const override;

 private:
  const std::shared_ptr<LowDelayNetEqController::Spare> spare_;
};

// WebRTC's jitter buffer with the controller above, which empties itself
// after 100 ms of silence when the controller found at least 5 ms to spare.
//
// With `advance`, it also notes when each packet arrives and when each pull
// comes. Where every pull over a second could have come some milliseconds
// earlier and still found all it needed (the packets arrive well before
// the pulls, or the buffer holds a packet more than the pull that a packet
// came just before needs), it asks the playout to run that much earlier, less
// a margin for jitter the second did not show, up to 5 ms at a time. The
// margin is 3 ms, and grows when a packet comes too late soon after.
std::unique_ptr<webrtc::NetEqFactory> CreateLowDelayNetEqFactory(
    std::shared_ptr<PlayoutAdvance> advance = nullptr);

}  // namespace remoting
