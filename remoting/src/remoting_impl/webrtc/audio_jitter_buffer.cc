#include "remoting/src/remoting_impl/webrtc/audio_jitter_buffer.h"

#include <algorithm>
#include <limits>

#include "api/neteq/custom_neteq_factory.h"
#include "api/neteq/default_neteq_controller_factory.h"

namespace remoting {

namespace {

using Operation = webrtc::NetEq::Operation;
using Mode = webrtc::NetEq::Mode;

// WebRTC takes out at most this much in one fast accelerate: as many pitch
// periods as fit in 15 ms.
constexpr int kLongestPitchMs = 15;
// The least level that the controller keeps to: one packet, and a little
// for the jitter that the last second did not show. Below it, the sound is
// stretched by a pitch period, so that a packet later than any seen yet is
// met by that stretch rather than by concealment.
constexpr int kKeepMs = 13;

bool IsAccelerate(Mode mode) {
  return mode == Mode::kAccelerateSuccess || mode == Mode::kAccelerateLowEnergy ||
         mode == Mode::kAccelerateFail;
}

}  // namespace

LowDelayNetEqController::LowDelayNetEqController(const Config& config)
    : inner_(webrtc::DefaultNetEqControllerFactory().CreateNetEqController(config)),
      allow_time_stretching_(config.allow_time_stretching) {
  Forget();
}

LowDelayNetEqController::~LowDelayNetEqController() = default;

void LowDelayNetEqController::RestartWindow() {
  window_pulls_ = 0;
  least_level_ms_ = std::numeric_limits<int>::max();
}

void LowDelayNetEqController::Forget() {
  RestartWindow();
  trim_pulls_ = 0;
  trims_left_ = 0;
}

Operation LowDelayNetEqController::StartTrim() {
  trim_pulls_ = 2;
  return Operation::kFastAccelerate;
}

Operation LowDelayNetEqController::GetDecision(const NetEqStatus& status, bool* reset_decoder) {
  const Operation inner = inner_->GetDecision(status, reset_decoder);
  const int buffered = static_cast<int>(status.packet_buffer_info.span_samples +
                                        status.sync_buffer_samples);
  // The level is watched only while sound plays on from what is buffered:
  // the packet due is at hand, or what is decoded covers this pull.
  // Concealment, merges, comfort noise, resets and tones stay WebRTC's
  // alone, and start the watch again.
  const bool due_at_hand = status.next_packet &&
                           status.next_packet->timestamp == status.target_timestamp &&
                           !status.next_packet->is_cng && !status.next_packet->is_dtx;
  const bool decoded_covers = !status.next_packet && buffered >= output_size_samples_;
  const bool playing_on = !status.play_dtmf && (due_at_hand || decoded_covers) &&
                          status.last_mode != Mode::kExpand &&
                          status.last_mode != Mode::kCodecPlc &&
                          status.last_mode != Mode::kRfc3389Cng &&
                          status.last_mode != Mode::kCodecInternalCng &&
                          status.last_mode != Mode::kError;
  if (!allow_time_stretching_ || !playing_on) {
    Forget();
    return inner;
  }
  least_level_ms_ = std::min(least_level_ms_, buffered / samples_per_ms_);
  ++window_pulls_;
  // Only the choice between playing on, speeding up and slowing down is
  // this controller's.
  const bool level_choice = inner == Operation::kNormal || inner == Operation::kAccelerate ||
                            inner == Operation::kPreemptiveExpand;
  if (!due_at_hand || !level_choice) return inner;
  if (trim_pulls_ > 0) {
    if (!IsAccelerate(status.last_mode)) {
      --trim_pulls_;
      return Operation::kFastAccelerate;
    }
    // Done: what was buffered before it says nothing of the level now.
    trim_pulls_ = 0;
    RestartWindow();
  }
  if (trims_left_ > 0) {
    --trims_left_;
    return StartTrim();
  }
  if (window_pulls_ < kWindowPulls) return Operation::kNormal;
  const int least = least_level_ms_;
  RestartWindow();
  if (least < kKeepMs) return Operation::kPreemptiveExpand;
  // Each trim takes out up to kLongestPitchMs; as many as keep the least
  // level at kKeepMs.
  const int trims = (least - kKeepMs) / kLongestPitchMs;
  if (trims < 1) return Operation::kNormal;
  trims_left_ = trims - 1;
  return StartTrim();
}

void LowDelayNetEqController::Reset() {
  inner_->Reset();
  Forget();
}

void LowDelayNetEqController::SoftReset() {
  inner_->SoftReset();
  Forget();
}

void LowDelayNetEqController::RegisterEmptyPacket() { inner_->RegisterEmptyPacket(); }

void LowDelayNetEqController::SetSampleRate(int fs_hz, size_t output_size_samples) {
  samples_per_ms_ = std::max(1, fs_hz / 1000);
  output_size_samples_ = static_cast<int>(output_size_samples);
  inner_->SetSampleRate(fs_hz, output_size_samples);
}

bool LowDelayNetEqController::SetMaximumDelay(int delay_ms) {
  return inner_->SetMaximumDelay(delay_ms);
}

bool LowDelayNetEqController::SetMinimumDelay(int delay_ms) {
  return inner_->SetMinimumDelay(delay_ms);
}

bool LowDelayNetEqController::SetBaseMinimumDelay(int delay_ms) {
  return inner_->SetBaseMinimumDelay(delay_ms);
}

int LowDelayNetEqController::GetBaseMinimumDelay() const { return inner_->GetBaseMinimumDelay(); }
bool LowDelayNetEqController::CngRfc3389On() const { return inner_->CngRfc3389On(); }
bool LowDelayNetEqController::CngOff() const { return inner_->CngOff(); }
void LowDelayNetEqController::SetCngOff() { inner_->SetCngOff(); }

void LowDelayNetEqController::ExpandDecision(Operation operation) {
  inner_->ExpandDecision(operation);
}

void LowDelayNetEqController::AddSampleMemory(int32_t value) { inner_->AddSampleMemory(value); }
int LowDelayNetEqController::TargetLevelMs() const { return inner_->TargetLevelMs(); }

int LowDelayNetEqController::UnlimitedTargetLevelMs() const {
  return inner_->UnlimitedTargetLevelMs();
}

absl::optional<int> LowDelayNetEqController::PacketArrived(int fs_hz, bool should_update_stats,
                                                           const PacketArrivedInfo& info) {
  return inner_->PacketArrived(fs_hz, should_update_stats, info);
}

void LowDelayNetEqController::NotifyMutedState() { inner_->NotifyMutedState(); }
bool LowDelayNetEqController::PeakFound() const { return inner_->PeakFound(); }
int LowDelayNetEqController::GetFilteredBufferLevel() const {
  return inner_->GetFilteredBufferLevel();
}
void LowDelayNetEqController::set_sample_memory(int32_t value) { inner_->set_sample_memory(value); }
size_t LowDelayNetEqController::noise_fast_forward() const { return inner_->noise_fast_forward(); }
size_t LowDelayNetEqController::packet_length_samples() const {
  return inner_->packet_length_samples();
}
void LowDelayNetEqController::set_packet_length_samples(size_t value) {
  inner_->set_packet_length_samples(value);
}
void LowDelayNetEqController::set_prev_time_scale(bool value) {
  inner_->set_prev_time_scale(value);
}

std::unique_ptr<webrtc::NetEqController> LowDelayNetEqControllerFactory::CreateNetEqController(
    const webrtc::NetEqController::Config& config) const {
  return std::make_unique<LowDelayNetEqController>(config);
}

std::unique_ptr<webrtc::NetEqFactory> CreateLowDelayNetEqFactory() {
  return std::make_unique<webrtc::CustomNetEqFactory>(
      std::make_unique<LowDelayNetEqControllerFactory>());
}

}  // namespace remoting
