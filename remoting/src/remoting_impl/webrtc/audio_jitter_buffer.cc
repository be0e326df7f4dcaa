#include "remoting/src/remoting_impl/webrtc/audio_jitter_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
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
// The jitter buffer empties itself when the last window's least level had
// this much to spare and the sound it played was silent this long: what is
// buffered then is most likely silence too.
constexpr int kSpareToFlushMs = 5;
constexpr int kQuietToFlushMs = 100;
// Louder than this (about -60 dB of full scale) is sound.
constexpr int kQuietSample = 32;
// The playout is moved earlier by what every pull of a window could have
// spared, less a margin, and by no more than the most at a time. The margin
// starts at 3 ms and grows by 2 ms, up to 9, each time a packet came too
// late for its pull within a few seconds of an advance: that link's jitter
// is more than a second showed.
constexpr int64_t kFirstAdvanceMarginUs = 3000;
constexpr int64_t kAdvanceMarginStepUs = 2000;
constexpr int64_t kMostAdvanceMarginUs = 9000;
constexpr int kWindowsBlamingAnAdvance = 5;
constexpr int64_t kLeastAdvanceUs = 2000;
constexpr int64_t kMostAdvanceUs = 5000;
// Arrival times kept: enough for the packets that a level of up to 70 ms
// allows the pulls to pass over.
constexpr size_t kArrivalsKept = 8;

bool IsAccelerate(Mode mode) {
  return mode == Mode::kAccelerateSuccess || mode == Mode::kAccelerateLowEnergy ||
         mode == Mode::kAccelerateFail;
}

}  // namespace

LowDelayNetEqController::LowDelayNetEqController(const Config& config,
                                                 std::shared_ptr<Spare> spare)
    : inner_(webrtc::DefaultNetEqControllerFactory().CreateNetEqController(config)),
      allow_time_stretching_(config.allow_time_stretching),
      spare_(std::move(spare)) {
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
  if (spare_) spare_->ms = 0;
}

Operation LowDelayNetEqController::StartTrim() {
  trim_pulls_ = 2;
  return Operation::kFastAccelerate;
}

Operation LowDelayNetEqController::GetDecision(const NetEqStatus& status, bool* reset_decoder) {
  const Operation inner = inner_->GetDecision(status, reset_decoder);
  if (spare_ && spare_->flushed.exchange(false)) Forget();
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
  if (spare_) spare_->ms = least - kKeepMs;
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
  return std::make_unique<LowDelayNetEqController>(config, spare_);
}

namespace {

// WebRTC's jitter buffer, which empties itself in silence when the
// controller found the level above what it keeps.
class LowDelayNetEq : public webrtc::NetEq {
 public:
  LowDelayNetEq(std::unique_ptr<webrtc::NetEq> inner,
                std::shared_ptr<LowDelayNetEqController::Spare> spare,
                std::shared_ptr<PlayoutAdvance> advance, webrtc::Clock* clock)
      : inner_(std::move(inner)),
        spare_(std::move(spare)),
        advance_(std::move(advance)),
        clock_(clock) {
    RestartSlackWindow();
  }

  int GetAudio(webrtc::AudioFrame* frame, bool* muted, int* current_sample_rate_hz,
               absl::optional<Operation> action_override) override {
    if (advance_) NoteSlack();
    const int result = inner_->GetAudio(frame, muted, current_sample_rate_hz, action_override);
    if (result != kOK) return result;
    if (advance_) EndSlackWindowIfDue(*frame);
    if (IsQuiet(*frame, *muted)) {
      quiet_ms_ += frame->sample_rate_hz_ > 0
                       ? static_cast<int>(frame->samples_per_channel_ * 1000 /
                                          static_cast<size_t>(frame->sample_rate_hz_))
                       : 0;
    } else {
      quiet_ms_ = 0;
    }
    if (quiet_ms_ >= kQuietToFlushMs && spare_->ms >= kSpareToFlushMs) {
      inner_->FlushBuffers();
      spare_->ms = 0;
      spare_->flushed = true;
      quiet_ms_ = 0;
      RestartSlackWindow();
    }
    return result;
  }

  int InsertPacket(const webrtc::RTPHeader& header,
                   rtc::ArrayView<const uint8_t> payload) override {
    if (advance_ && clock_) {
      const int64_t now_us = clock_->TimeInMicroseconds();
      std::lock_guard<std::mutex> guard(arrivals_lock_);
      arrivals_us_.push_back(now_us);
      if (arrivals_us_.size() > kArrivalsKept) arrivals_us_.pop_front();
    }
    return inner_->InsertPacket(header, payload);
  }
  void InsertEmptyPacket(const webrtc::RTPHeader& header) override {
    inner_->InsertEmptyPacket(header);
  }
  void SetCodecs(const std::map<int, webrtc::SdpAudioFormat>& codecs) override {
    inner_->SetCodecs(codecs);
  }
  bool RegisterPayloadType(int payload_type, const webrtc::SdpAudioFormat& format) override {
    return inner_->RegisterPayloadType(payload_type, format);
  }
  int RemovePayloadType(uint8_t payload_type) override {
    return inner_->RemovePayloadType(payload_type);
  }
  void RemoveAllPayloadTypes() override { inner_->RemoveAllPayloadTypes(); }
  bool SetMinimumDelay(int delay_ms) override { return inner_->SetMinimumDelay(delay_ms); }
  bool SetMaximumDelay(int delay_ms) override { return inner_->SetMaximumDelay(delay_ms); }
  bool SetBaseMinimumDelayMs(int delay_ms) override {
    return inner_->SetBaseMinimumDelayMs(delay_ms);
  }
  int GetBaseMinimumDelayMs() const override { return inner_->GetBaseMinimumDelayMs(); }
  int TargetDelayMs() const override { return inner_->TargetDelayMs(); }
  int FilteredCurrentDelayMs() const override { return inner_->FilteredCurrentDelayMs(); }
  int NetworkStatistics(webrtc::NetEqNetworkStatistics* stats) override {
    return inner_->NetworkStatistics(stats);
  }
  webrtc::NetEqNetworkStatistics CurrentNetworkStatistics() const override {
    return inner_->CurrentNetworkStatistics();
  }
  webrtc::NetEqLifetimeStatistics GetLifetimeStatistics() const override {
    return inner_->GetLifetimeStatistics();
  }
  webrtc::NetEqOperationsAndState GetOperationsAndState() const override {
    return inner_->GetOperationsAndState();
  }
  void EnableVad() override { inner_->EnableVad(); }
  void DisableVad() override { inner_->DisableVad(); }
  absl::optional<uint32_t> GetPlayoutTimestamp() const override {
    return inner_->GetPlayoutTimestamp();
  }
  int last_output_sample_rate_hz() const override { return inner_->last_output_sample_rate_hz(); }
  absl::optional<DecoderFormat> GetDecoderFormat(int payload_type) const override {
    return inner_->GetDecoderFormat(payload_type);
  }
  void FlushBuffers() override { inner_->FlushBuffers(); }
  void EnableNack(size_t max_nack_list_size) override { inner_->EnableNack(max_nack_list_size); }
  void DisableNack() override { inner_->DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override {
    return inner_->GetNackList(round_trip_time_ms);
  }
  int SyncBufferSizeMs() const override { return inner_->SyncBufferSizeMs(); }

 private:
  static bool IsQuiet(const webrtc::AudioFrame& frame, bool muted) {
    if (muted || frame.muted()) return true;
    const int16_t* data = frame.data();
    const size_t count = frame.samples_per_channel_ * frame.num_channels_;
    return std::all_of(data, data + count,
                       [](int16_t s) { return std::abs(static_cast<int>(s)) <= kQuietSample; });
  }

  void RestartSlackWindow() {
    slack_pulls_ = 0;
    least_slack_us_ = std::numeric_limits<int64_t>::max();
  }

  // Before a pull: how much earlier it could have come and still found the
  // 10 ms it takes. With `level` ms buffered, the packets that arrived in
  // the last (level - 10) / 10 arrivals could have been missing; the one
  // before them could not.
  void NoteSlack() {
    if (!clock_) return;
    const int level = inner_->GetOperationsAndState().current_buffer_size_ms;
    int64_t slack = 0;
    if (level >= 10) {
      const size_t missable = static_cast<size_t>((level - 10) / 10);
      const int64_t now_us = clock_->TimeInMicroseconds();
      std::lock_guard<std::mutex> guard(arrivals_lock_);
      if (missable < arrivals_us_.size()) {
        slack = now_us - arrivals_us_[arrivals_us_.size() - 1 - missable];
      }
    }
    least_slack_us_ = std::min(least_slack_us_, slack);
    ++slack_pulls_;
  }

  // After a pull: concealment, comfort noise and the like start the window
  // again; at its end, the playout is asked to run earlier by what every
  // pull could spare.
  void EndSlackWindowIfDue(const webrtc::AudioFrame& frame) {
    if (frame.speech_type_ != webrtc::AudioFrame::kNormalSpeech) {
      const bool concealed = frame.speech_type_ == webrtc::AudioFrame::kPLC ||
                             frame.speech_type_ == webrtc::AudioFrame::kCodecPLC;
      if (concealed && windows_since_advance_ < kWindowsBlamingAnAdvance) {
        margin_us_ = std::min(margin_us_ + kAdvanceMarginStepUs, kMostAdvanceMarginUs);
        windows_since_advance_ = kWindowsBlamingAnAdvance;
      }
      RestartSlackWindow();
      return;
    }
    if (slack_pulls_ < LowDelayNetEqController::kWindowPulls) return;
    const int64_t spare_us = least_slack_us_ - margin_us_;
    RestartSlackWindow();
    if (windows_since_advance_ < kWindowsBlamingAnAdvance) ++windows_since_advance_;
    // A trim that the controller has asked for takes out more; the next
    // window sees what it left.
    if (spare_us < kLeastAdvanceUs || spare_->ms >= kLongestPitchMs) return;
    advance_->frames = static_cast<int>(std::min(spare_us, kMostAdvanceUs) *
                                        frame.sample_rate_hz_ / 1000000);
    windows_since_advance_ = 0;
  }

  const std::unique_ptr<webrtc::NetEq> inner_;
  const std::shared_ptr<LowDelayNetEqController::Spare> spare_;
  const std::shared_ptr<PlayoutAdvance> advance_;
  webrtc::Clock* const clock_;
  int quiet_ms_ = 0;  // how long the sound played has been silent
  // The last packets' arrival times: packets arrive on WebRTC's network
  // side, pulls come from the playout.
  std::mutex arrivals_lock_;
  std::deque<int64_t> arrivals_us_;
  int slack_pulls_ = 0;
  int64_t least_slack_us_ = 0;
  int64_t margin_us_ = kFirstAdvanceMarginUs;
  int windows_since_advance_ = kWindowsBlamingAnAdvance;
};

class LowDelayNetEqFactory : public webrtc::NetEqFactory {
 public:
  explicit LowDelayNetEqFactory(std::shared_ptr<PlayoutAdvance> advance)
      : advance_(std::move(advance)) {}

  std::unique_ptr<webrtc::NetEq> CreateNetEq(
      const webrtc::NetEq::Config& config,
      const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& decoder_factory,
      webrtc::Clock* clock) const override {
    auto spare = std::make_shared<LowDelayNetEqController::Spare>();
    auto inner = webrtc::CustomNetEqFactory(std::make_unique<LowDelayNetEqControllerFactory>(spare))
                     .CreateNetEq(config, decoder_factory, clock);
    return std::make_unique<LowDelayNetEq>(std::move(inner), std::move(spare), advance_, clock);
  }

 private:
  const std::shared_ptr<PlayoutAdvance> advance_;
};

}  // namespace

std::unique_ptr<webrtc::NetEqFactory> CreateLowDelayNetEqFactory(
    std::shared_ptr<PlayoutAdvance> advance) {
  return std::make_unique<LowDelayNetEqFactory>(std::move(advance));
}

}  // namespace remoting
