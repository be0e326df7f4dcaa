#include "remoting/src/remoting_impl/webrtc/audio_jitter_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/neteq/custom_neteq_factory.h"
#include "api/neteq/default_neteq_controller_factory.h"

namespace remoting {

namespace {

using Operation = webrtc::NetEq::Operation;
using Mode = webrtc::NetEq::Mode;

// WebRTC takes out at most this much in one fast accelerate: as many pitch
// periods as fit in 15 ms. Spare from this much on is trimmed.
constexpr int64_t kLongestPitchUs = 15000;
// Pulls over which the least slack is taken; after an event that moved the
// playout later or earlier at once (a late packet, a move of the playout's
// own timing, the buffer emptied), the first window is shorter, so that what
// the event left is found within a few hundred ms.
constexpr int kWindowPulls = 100;
constexpr int kWindowPullsAfterAnEvent = 50;
// The margin kept for jitter that a second did not show: from 3 ms, a step
// up when late packets repeat, up to 9 ms, and a step down after each two
// windows (2 s) without one, so that it is back at 3 ms within 6 s.
constexpr int64_t kLeastMarginUs = 3000;
constexpr int64_t kMarginStepUpUs = 2000;
constexpr int64_t kMarginStepDownUs = 2000;
constexpr int64_t kMostMarginUs = 9000;
constexpr int kCleanWindowsToLowerTheMargin = 2;
// Late packets count only after the session's first seconds (the decoder
// and the path starting), once per stall (those within kOneStallUs of the
// last), and raise the margin only when they repeat: one within
// kLateRepeatsWithinUs of the last that counted. One stall says nothing of
// the link.
constexpr int64_t kSettleUs = 3000000;
constexpr int64_t kOneStallUs = 200000;
constexpr int64_t kLateRepeatsWithinUs = 10000000;
// The playout is moved earlier from this much spare on, and either way by
// no more than the most at a time.
constexpr int64_t kLeastAdvanceUs = 2000;
constexpr int64_t kMostAdvanceUs = 5000;
// After a trim failed, windows in which none is asked for.
constexpr int kWindowsWithoutTrimsAfterAFailure = 3;
// Pulls after which trims asked for and not started are dropped.
constexpr int kMostPullsForATrim = 50;
// The jitter buffer empties itself when the last window had this much to
// spare and the sound played was silent this long.
constexpr int64_t kSpareToFlushUs = 5000;
constexpr int kQuietToFlushMs = 100;
// Packets that arrive this close to a late one were held up with it.
constexpr int64_t kHeldUpWithinUs = 3000;
// What the playout says the sink missed is dropped in whole blocks, once
// the buffer holds it and the block to play after it; what has not come
// within this long after it was said is left to the trims.
constexpr int64_t kBlockUs = 10000;
constexpr int64_t kMostWaitForStaleUs = 200000;
// Arrivals kept: more than the most a buffer holds in practice.
constexpr size_t kArrivalsKept = 64;
// Pulls that missed their packet, kept to tell a late packet from a lost one.
constexpr size_t kMissesKept = 16;
// The most samples (all channels) that one packet decodes to: 120 ms of
// 48 kHz stereo.
constexpr size_t kMostDecodedSamples = 48 * 120 * 2;

bool IsAccelerate(Mode mode) {
  return mode == Mode::kAccelerateSuccess || mode == Mode::kAccelerateLowEnergy ||
         mode == Mode::kAccelerateFail;
}

// True when RTP timestamp `t` lies in [from, from + length).
bool Covers(uint32_t from, uint32_t length, uint32_t t) {
  return static_cast<uint32_t>(t - from) < length;
}

}  // namespace

LowDelayNetEqController::LowDelayNetEqController(const Config& config,
                                                 std::shared_ptr<Trims> trims)
    : inner_(webrtc::DefaultNetEqControllerFactory().CreateNetEqController(config)),
      allow_time_stretching_(config.allow_time_stretching),
      trims_(trims ? std::move(trims) : std::make_shared<Trims>()) {
  Forget();
}

LowDelayNetEqController::~LowDelayNetEqController() = default;

void LowDelayNetEqController::Forget() {
  trim_pulls_ = 0;
  trims_->wanted = 0;
  trims_->busy = false;
}

void LowDelayNetEqController::FinishTrim(bool took) {
  trim_pulls_ = 0;
  trims_->busy = false;
  if (took) {
    trims_->done = true;
  } else {
    trims_->failed = true;
    trims_->wanted = 0;
  }
}

Operation LowDelayNetEqController::GetDecision(const NetEqStatus& status, bool* reset_decoder) {
  const Operation inner = inner_->GetDecision(status, reset_decoder);
  // Concealment, merges, comfort noise, resets and tones stay WebRTC's;
  // only the choice between playing on, speeding up and slowing down is
  // this controller's.
  const bool level_choice = inner == Operation::kNormal || inner == Operation::kAccelerate ||
                            inner == Operation::kPreemptiveExpand;
  if (!allow_time_stretching_ || !level_choice || status.play_dtmf) {
    if (trim_pulls_ > 0) FinishTrim(false);
    return inner;
  }
  const bool due_at_hand = status.next_packet &&
                           status.next_packet->timestamp == status.target_timestamp &&
                           !status.next_packet->is_cng && !status.next_packet->is_dtx;
  if (trim_pulls_ > 0) {
    if (IsAccelerate(status.last_mode)) {
      FinishTrim(status.last_mode != Mode::kAccelerateFail);
    } else if (--trim_pulls_ == 0) {
      // WebRTC played on instead (too little buffered to shorten).
      FinishTrim(false);
    } else {
      return due_at_hand ? Operation::kFastAccelerate : Operation::kNormal;
    }
  }
  if (due_at_hand && trims_->wanted > 0) {
    --trims_->wanted;
    trims_->busy = true;
    trim_pulls_ = 3;
    return Operation::kFastAccelerate;
  }
  return Operation::kNormal;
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
  return std::make_unique<LowDelayNetEqController>(config, trims_);
}

namespace {

// WebRTC's jitter buffer, which sets the playout's pace by the packets'
// arrivals and empties itself in silence.
//
// Bounds: the margin is 3 to 9 ms (2 ms up when late packets repeat, none
// counted in the session's first 3 s nor within 200 ms of a hold-up of the
// playout; 2 ms down after each 2 s without one); a window of 100 pulls
// asks trims from 15 ms to spare, else the playout to run earlier by 2 to
// 5 ms or later by up to 5 ms; after a failed trim none for 3 windows.
// What the playout says its sink missed (PlayoutAdvance::stale_us) goes
// once the buffer holds it and a block more: whole 10 ms blocks of the
// oldest sound are dropped and the playout runs earlier by the rest. Not
// met within 200 ms, it is forgotten; the window restarts either way.
//
// Its changes, and the trims it shares with the controller (`Trims`), are
// in one of three phases, moved along at each pull (FollowChanges):
//  - measuring: no change asked for or under way (advance_->us == 0,
//    trims_->wanted == 0, !trims_->busy); each pull's slack adds to the
//    window, whose close (CloseWindow) may ask for a trim (wanted = 1) or a
//    playout change (advance_->us != 0).
//  - settling: a change is asked for or under way, or the buffer was just
//    emptied. The controller takes a wanted trim when a packet is due
//    (wanted - 1, busy), and when it ends clears busy and sets done (sound
//    taken out) or failed (none; wanted is dropped). Once nothing is asked
//    for or under way the window restarts and measuring resumes; a trim
//    that took sound out may first ask a follow-up.
//  - following up: as settling, for a further trim of a series (what the
//    window found to spare is not yet taken out). If it takes nothing out
//    the series ends and its failure is forgotten: the first trim worked.
// done and failed are results: this side reads and clears them (done at
// the end of a change, failed when the next window closes). Resets of the
// controller drop wanted and busy.
class LowDelayNetEq : public webrtc::NetEq {
 public:
  LowDelayNetEq(std::unique_ptr<webrtc::NetEq> inner,
                std::shared_ptr<LowDelayNetEqController::Trims> trims,
                std::shared_ptr<PlayoutAdvance> advance, webrtc::Clock* clock,
                rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoder_factory)
      : inner_(std::move(inner)),
        trims_(std::move(trims)),
        advance_(std::move(advance)),
        clock_(clock),
        decoder_factory_(std::move(decoder_factory)),
        decoded_(kMostDecodedSamples) {
    RestartWindow();
  }

  int GetAudio(webrtc::AudioFrame* frame, bool* muted, int* current_sample_rate_hz,
               absl::optional<Operation> action_override) override {
    const int64_t pull_us = clock_ ? clock_->TimeInMicroseconds() : 0;
    if (flushed_.exchange(false)) AfterFlush();
    if (HoldAfterFlush(pull_us, frame, muted, current_sample_rate_hz)) return kOK;
    DropStale(pull_us);
    const absl::optional<uint32_t> from = inner_->GetPlayoutTimestamp();
    const int result = inner_->GetAudio(frame, muted, current_sample_rate_hz, action_override);
    if (result != kOK) return result;
    if (frame->num_channels_ > 0) channels_ = frame->num_channels_;
    const size_t samples = frame->samples_per_channel_;
    if (clock_ && from && samples > 0) {
      NoteSlack(*frame, *from + static_cast<uint32_t>(samples) - 1, pull_us);
    }
    NoteQuiet(*frame, *muted);
    if (quiet_ms_ >= kQuietToFlushMs && spare_us_ >= kSpareToFlushUs) {
      const absl::optional<uint32_t> now_at = inner_->GetPlayoutTimestamp();
      if (now_at && FlushIfBufferedIsQuiet(*now_at)) AfterFlush();
    }
    return result;
  }

  int InsertPacket(const webrtc::RTPHeader& header,
                   rtc::ArrayView<const uint8_t> payload) override {
    const int64_t now_us = clock_ ? clock_->TimeInMicroseconds() : 0;
    Arrival arrival{header.timestamp, 0, now_us, true};
    Judge(header.payloadType, payload, &arrival);
    // Noted and inserted under the lock that the silence flush checks and
    // flushes under: a packet is either seen by the check or inserted after
    // the flush, never dropped by a flush that did not know of it.
    std::lock_guard<std::mutex> guard(arrivals_lock_);
    int64_t none = kNoArrival;
    first_arrival_us_.compare_exchange_strong(none, now_us);
    arrivals_.push_back(arrival);
    if (arrivals_.size() > kArrivalsKept) arrivals_.pop_front();
    // A pull that missed this packet was served by concealment: the
    // packet was late, not lost.
    for (auto it = misses_.begin(); it != misses_.end();) {
      if (arrival.length > 0 && Covers(arrival.timestamp, arrival.length, it->timestamp)) {
        late_us_ = std::max(late_us_, now_us - it->at_us);
        held_up_at_us_ = now_us;
        it = misses_.erase(it);
      } else {
        ++it;
      }
    }
    return inner_->InsertPacket(header, payload);
  }
  void InsertEmptyPacket(const webrtc::RTPHeader& header) override {
    inner_->InsertEmptyPacket(header);
  }
  void SetCodecs(const std::map<int, webrtc::SdpAudioFormat>& codecs) override {
    {
      std::lock_guard<std::mutex> guard(judge_lock_);
      formats_ = codecs;
      judges_.clear();
    }
    inner_->SetCodecs(codecs);
  }
  bool RegisterPayloadType(int payload_type, const webrtc::SdpAudioFormat& format) override {
    {
      std::lock_guard<std::mutex> guard(judge_lock_);
      formats_.insert_or_assign(payload_type, format);
      judges_.erase(payload_type);
    }
    return inner_->RegisterPayloadType(payload_type, format);
  }
  int RemovePayloadType(uint8_t payload_type) override {
    {
      std::lock_guard<std::mutex> guard(judge_lock_);
      formats_.erase(payload_type);
      judges_.erase(payload_type);
    }
    return inner_->RemovePayloadType(payload_type);
  }
  void RemoveAllPayloadTypes() override {
    {
      std::lock_guard<std::mutex> guard(judge_lock_);
      formats_.clear();
      judges_.clear();
    }
    inner_->RemoveAllPayloadTypes();
  }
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
  void FlushBuffers() override {
    {
      std::lock_guard<std::mutex> guard(arrivals_lock_);
      first_arrival_us_ = kNoArrival;
      inner_->FlushBuffers();
    }
    flushed_ = true;
  }
  void EnableNack(size_t max_nack_list_size) override { inner_->EnableNack(max_nack_list_size); }
  void DisableNack() override { inner_->DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override {
    return inner_->GetNackList(round_trip_time_ms);
  }
  int SyncBufferSizeMs() const override { return inner_->SyncBufferSizeMs(); }


 private:
  struct Arrival {
    uint32_t timestamp;
    uint32_t length;  // in timestamp units; 0 when it could not be judged
    int64_t at_us;
    bool loud;
  };
  struct Miss {
    uint32_t timestamp;
    int64_t at_us;
  };
  enum class Phase { kMeasuring, kSettling, kFollowUp };

  // Network thread. Decodes the packet with a decoder of our own, only to
  // learn its length and whether it is silent; a packet that cannot be
  // decoded counts as sound.
  void Judge(int payload_type, rtc::ArrayView<const uint8_t> payload, Arrival* arrival) {
    std::lock_guard<std::mutex> guard(judge_lock_);
    auto judge = judges_.find(payload_type);
    if (judge == judges_.end()) {
      const auto format = formats_.find(payload_type);
      if (format == formats_.end() || !decoder_factory_) return;
      judge = judges_.emplace(payload_type,
                              decoder_factory_->MakeAudioDecoder(format->second, absl::nullopt))
                  .first;
    }
    webrtc::AudioDecoder* decoder = judge->second.get();
    if (!decoder || payload.empty()) return;
    webrtc::AudioDecoder::SpeechType type = webrtc::AudioDecoder::kSpeech;
    const int decoded =
        decoder->Decode(payload.data(), payload.size(), decoder->SampleRateHz(),
                        decoded_.size() * sizeof(int16_t), decoded_.data(), &type);
    if (decoded <= 0 || decoder->Channels() == 0) return;
    // RTP time runs at the decoder's rate for every codec the viewer takes.
    arrival->length = static_cast<uint32_t>(static_cast<size_t>(decoded) / decoder->Channels());
    arrival->loud = !IsQuiet(decoded_.data(), static_cast<size_t>(decoded));
  }

  // The playout was held up and its sink played silence meanwhile: the
  // sound that came in the meantime is that much late. Once it is here (the
  // packets held up with the playout may come after its first pulls), as
  // many whole blocks of the oldest are decoded and dropped, so that the
  // next pull plays at the delay of before, right after the sink's gap.
  // The held-up packets, and what the window found before, say nothing of
  // the link; a late packet of this stall does not raise the margin.
  void DropStale(int64_t pull_us) {
    if (!advance_ || advance_->stale_us.load() == 0) {
      stale_since_us_.reset();
      return;
    }
    if (!stale_since_us_) {
      stale_since_us_ = pull_us;
      own_stall_at_us_ = pull_us;
      RestartWindowAfterAnEvent();
    }
    const int64_t stale_us = advance_->stale_us.load();
    const int64_t blocks = stale_us / kBlockUs;
    const int64_t buffered_us =
        static_cast<int64_t>(inner_->CurrentNetworkStatistics().current_buffer_size_ms) * 1000;
    if (blocks == 0 || buffered_us >= (blocks + 1) * kBlockUs) {
      int64_t dropped = 0;
      for (; dropped < blocks; ++dropped) {
        bool muted = false;
        if (inner_->GetAudio(&dropped_, &muted, nullptr, absl::nullopt) != kOK) break;
        // Concealment: what is buffered is used up.
        if (dropped_.speech_type_ != webrtc::AudioFrame::kNormalSpeech) break;
      }
      advance_->stale_us = 0;
      stale_since_us_.reset();
      // The playout's pace takes out the rest, less than a block, in place
      // of what it was asked before the hold-up; a buffer that ran out
      // first has nothing left to take.
      advance_->us = dropped == blocks ? stale_us - blocks * kBlockUs : 0;
      std::lock_guard<std::mutex> guard(arrivals_lock_);
      if (!arrivals_.empty()) held_up_at_us_ = arrivals_.back().at_us;
      return;
    }
    if (pull_us - *stale_since_us_ >= kMostWaitForStaleUs) {
      advance_->stale_us = 0;
      stale_since_us_.reset();
    }
  }

  void RestartWindow() {
    window_pulls_ = 0;
    least_slack_us_ = std::numeric_limits<int64_t>::max();
  }
  // The window starts again, and the next to close is a short one.
  void RestartWindowAfterAnEvent() {
    after_event_ = true;
    RestartWindow();
  }

  // After each pull that took up to `last` (an RTP timestamp), in steps:
  // what the pull found, the margin, the changes asked for, and, once a
  // window of pulls is complete, what it may spare.
  void NoteSlack(const webrtc::AudioFrame& frame, uint32_t last, int64_t pull_us) {
    if (advance_ && advance_->moves.load() != moves_seen_) {
      // The playout's timing moved by itself (its sink ran dry, its buffer
      // grew at once): the window starts again from the pulls after it, so
      // that what the move left buffered is found within a window, and a
      // packet that a pull moved earlier missed says nothing of the link.
      // At most once a window, so that a sink that keeps running dry does
      // not keep the window from ever closing.
      moves_seen_ = advance_->moves.load();
      own_stall_at_us_ = pull_us;
      if (!move_restart_us_ || pull_us - *move_restart_us_ >= kWindowPulls * kBlockUs) {
        move_restart_us_ = pull_us;
        RestartWindowAfterAnEvent();
      }
    }
    int64_t late_us = 0;
    const absl::optional<int64_t> slack = RecordPull(frame, last, pull_us, &late_us);
    if (!first_pull_us_) first_pull_us_ = pull_us;
    if (late_us > 0) NoteLate(pull_us);
    if (!FollowChanges(frame.sample_rate_hz_)) return;
    if (!slack) return;
    least_slack_us_ = std::min(least_slack_us_, *slack);
    if (++window_pulls_ < (after_event_ ? kWindowPullsAfterAnEvent : kWindowPulls)) return;
    CloseWindow();
  }

  // The time since the packet that holds `last` arrived, or none (a pull
  // served by concealment is noted as a miss; the packet, when it comes,
  // says how late it was). Takes the lateness noted since the last pull.
  absl::optional<int64_t> RecordPull(const webrtc::AudioFrame& frame, uint32_t last,
                                     int64_t pull_us, int64_t* late_us) {
    std::lock_guard<std::mutex> guard(arrivals_lock_);
    *late_us = late_us_;
    late_us_ = 0;
    const bool concealed = frame.speech_type_ == webrtc::AudioFrame::kPLC ||
                           frame.speech_type_ == webrtc::AudioFrame::kCodecPLC;
    if (concealed) {
      misses_.push_back({last, pull_us});
      if (misses_.size() > kMissesKept) misses_.pop_front();
      return absl::nullopt;
    }
    if (frame.speech_type_ != webrtc::AudioFrame::kNormalSpeech) return absl::nullopt;
    for (auto it = arrivals_.rbegin(); it != arrivals_.rend(); ++it) {
      if (it->length > 0 && Covers(it->timestamp, it->length, last)) {
        // A packet held up with a late one: its concealment has already
        // moved the playout later by the wait, so the little slack it
        // finds now says nothing of the link.
        if (held_up_at_us_ && std::abs(it->at_us - *held_up_at_us_) <= kHeldUpWithinUs) {
          return absl::nullopt;
        }
        return pull_us - it->at_us;
      }
    }
    return absl::nullopt;
  }

  // A packet came after its pull (noted at `pull_us`). When that keeps
  // happening the link's jitter is more than the margin: keep more.
  void NoteLate(int64_t pull_us) {
    clean_windows_ = 0;
    const bool settled = pull_us - *first_pull_us_ >= kSettleUs;
    const bool another_stall = !last_late_us_ || pull_us - *last_late_us_ >= kOneStallUs;
    // The playout's own hold-up, not the link's jitter.
    const bool playout_held = own_stall_at_us_ && pull_us - *own_stall_at_us_ < kOneStallUs;
    last_late_us_ = pull_us;
    // What the window found before the stall says nothing of what it left
    // buffered: the next window is the stall's aftermath alone, so that it
    // goes within a second or so.
    if (another_stall) RestartWindowAfterAnEvent();
    if (!settled || !another_stall || playout_held) return;
    const bool repeats =
        last_counted_late_us_ && pull_us - *last_counted_late_us_ <= kLateRepeatsWithinUs;
    last_counted_late_us_ = pull_us;
    if (repeats) margin_us_ = std::min(margin_us_ + kMarginStepUpUs, kMostMarginUs);
  }

  // Moves the change state along (see `Phase`); true when the pull's slack
  // counts, that is when nothing is changing.
  bool FollowChanges(int sample_rate_hz) {
    if (trims_->wanted > 0 && ++trim_wait_pulls_ > kMostPullsForATrim) {
      // No packet came due for the trims to start on (comfort noise, a
      // stall): the playout takes it instead.
      trims_->wanted = 0;
      trims_->failed = true;
    }
    if ((advance_ && advance_->us != 0) || trims_->busy || trims_->wanted > 0) {
      // While the playout changes its pace, or a trim is asked for or under
      // way, the slack says nothing of what comes after.
      if (phase_ == Phase::kMeasuring) phase_ = Phase::kSettling;
      return false;
    }
    trim_wait_pulls_ = 0;
    const bool trimmed = trims_->done.exchange(false);
    if (trimmed && AskFollowUpTrim(sample_rate_hz)) return false;
    if (phase_ != Phase::kMeasuring || trimmed) {
      // The change has ended. A follow-up trim that found too little to
      // take out ends its series; the first one worked, so trims stay
      // allowed.
      if (!trimmed && phase_ == Phase::kFollowUp) trims_->failed = false;
      phase_ = Phase::kMeasuring;
      trim_left_us_ = 0;
      RestartWindow();
    }
    return true;
  }

  // After a trim took sound out: one trim takes whole pitch periods, often
  // far less than 15 ms, so the next is asked for while what is left is
  // still a trim's worth, and a burst's extra goes within the second that
  // found it. True when it asked.
  bool AskFollowUpTrim(int sample_rate_hz) {
    if (trim_left_us_ <= 0 || sample_rate_hz <= 0) return false;
    const uint64_t removed = inner_->GetLifetimeStatistics().removed_samples_for_acceleration;
    trim_left_us_ -= static_cast<int64_t>((removed - removed_before_trim_) * 1000000 /
                                          static_cast<uint64_t>(sample_rate_hz));
    removed_before_trim_ = removed;
    if (trim_left_us_ < kLongestPitchUs) return false;
    trims_->wanted = 1;
    phase_ = Phase::kFollowUp;
    return true;
  }

  // A window of pulls is complete: what it may spare, less the margin,
  // picks a trim, a playout change or nothing.
  void CloseWindow() {
    spare_us_ = least_slack_us_ - margin_us_;
    RestartWindow();
    // Only whole windows count as time without late packets.
    const bool whole = !after_event_;
    after_event_ = false;
    if (whole && ++clean_windows_ >= kCleanWindowsToLowerTheMargin) {
      margin_us_ = std::max(margin_us_ - kMarginStepDownUs, kLeastMarginUs);
      clean_windows_ = 0;
    }
    if (trims_->failed.exchange(false)) windows_without_trims_ = kWindowsWithoutTrimsAfterAFailure;
    if (windows_without_trims_ > 0) --windows_without_trims_;
    if (spare_us_ >= kLongestPitchUs && windows_without_trims_ == 0) {
      trim_left_us_ = spare_us_;
      removed_before_trim_ = inner_->GetLifetimeStatistics().removed_samples_for_acceleration;
      trims_->wanted = 1;
    } else if (advance_ && spare_us_ >= kLeastAdvanceUs) {
      advance_->us = std::min(spare_us_, kMostAdvanceUs);
    } else if (advance_ && spare_us_ < 0) {
      advance_->us = std::max(spare_us_, -kMostAdvanceUs);
    }
  }

  void NoteQuiet(const webrtc::AudioFrame& frame, bool muted) {
    const bool quiet = muted || frame.muted() ||
                       IsQuiet(frame.data(), frame.samples_per_channel_ * frame.num_channels_);
    if (!quiet) {
      quiet_ms_ = 0;
    } else if (frame.sample_rate_hz_ > 0) {
      quiet_ms_ = std::min<int>(kQuietToFlushMs,
                                quiet_ms_ + static_cast<int>(frame.samples_per_channel_ * 1000 /
                                                             frame.sample_rate_hz_));
    }
  }

  // Empties the buffer when every packet not yet wholly played, from RTP
  // time `from` on, is known to be silent; true when it did. The check and
  // the flush hold the lock that packets are inserted under.
  bool FlushIfBufferedIsQuiet(uint32_t from) {
    std::lock_guard<std::mutex> guard(arrivals_lock_);
    // What came before the oldest arrival kept is not known.
    if (!arrivals_.empty() && static_cast<int32_t>(arrivals_.front().timestamp - from) > 0) {
      return false;
    }
    const bool quiet =
        std::all_of(arrivals_.begin(), arrivals_.end(), [from](const Arrival& a) {
          const bool played = static_cast<int32_t>(a.timestamp + a.length - from) <= 0;
          return played || (a.length > 0 && !a.loud);
        });
    if (!quiet) return false;
    first_arrival_us_ = kNoArrival;
    inner_->FlushBuffers();
    return true;
  }

  // After the buffer was emptied, the first packet waits the margin before
  // it plays, as every packet after it will: played at once, the next one
  // to come a little late would be concealed (and counted as jitter). The
  // wait is silence in a pause. True when this pull is such silence.
  bool HoldAfterFlush(int64_t pull_us, webrtc::AudioFrame* frame, bool* muted,
                      int* current_sample_rate_hz) {
    if (!holding_) return false;
    const int64_t first = first_arrival_us_.load();
    const int rate_hz = inner_->last_output_sample_rate_hz();
    if ((first != kNoArrival && pull_us - first >= margin_us_) || rate_hz <= 0 ||
        channels_ == 0) {
      holding_ = false;
      return false;
    }
    frame->UpdateFrame(inner_->GetPlayoutTimestamp().value_or(0), nullptr,
                       static_cast<size_t>(rate_hz / 100), rate_hz,
                       webrtc::AudioFrame::kNormalSpeech, webrtc::AudioFrame::kVadPassive,
                       channels_);
    *muted = true;
    if (current_sample_rate_hz) *current_sample_rate_hz = rate_hz;
    return true;
  }

  // Everything plays afresh from the next packet: what the last second
  // found to spare, and the playout change or trims it asked for, are of
  // the sound before.
  void AfterFlush() {
    holding_ = clock_ != nullptr;
    after_event_ = true;
    if (advance_) advance_->us = 0;
    trims_->wanted = 0;
    spare_us_ = 0;
    quiet_ms_ = 0;
    phase_ = Phase::kSettling;
    std::lock_guard<std::mutex> guard(arrivals_lock_);
    misses_.clear();
  }

  const std::unique_ptr<webrtc::NetEq> inner_;
  const std::shared_ptr<LowDelayNetEqController::Trims> trims_;
  const std::shared_ptr<PlayoutAdvance> advance_;
  webrtc::Clock* const clock_;
  const rtc::scoped_refptr<webrtc::AudioDecoderFactory> decoder_factory_;
  // The buffer was emptied from outside (any thread).
  std::atomic<bool> flushed_{false};
  // When the first packet after the buffer was last emptied arrived.
  static constexpr int64_t kNoArrival = std::numeric_limits<int64_t>::min();
  std::atomic<int64_t> first_arrival_us_{kNoArrival};

  // Packets arrive on WebRTC's network side, pulls come from the playout.
  std::mutex arrivals_lock_;
  std::deque<Arrival> arrivals_;
  std::deque<Miss> misses_;
  int64_t late_us_ = 0;  // the latest packet's lateness since the last pull
  // When the last late packet arrived: what arrives with it was held up too.
  absl::optional<int64_t> held_up_at_us_;
  // The codecs, and the decoders that judge the packets.
  std::mutex judge_lock_;
  std::map<int, webrtc::SdpAudioFormat> formats_;
  std::map<int, std::unique_ptr<webrtc::AudioDecoder>> judges_;
  std::vector<int16_t> decoded_;

  // The playout's thread.
  bool holding_ = false;  // the buffer was emptied; nothing has played since
  size_t channels_ = 0;   // of the last sound played
  int quiet_ms_ = 0;  // how long the sound played has been silent, up to kQuietToFlushMs
  int window_pulls_ = 0;
  bool after_event_ = false;  // the window under way is the short one after an event
  int64_t least_slack_us_ = 0;
  int64_t spare_us_ = 0;  // what the last window found to spare
  int64_t margin_us_ = kLeastMarginUs;
  int clean_windows_ = 0;
  absl::optional<int64_t> first_pull_us_;  // the session's first pull
  absl::optional<int64_t> last_late_us_;   // when a late packet was last seen
  absl::optional<int64_t> last_counted_late_us_;  // and last counted
  int windows_without_trims_ = 0;
  int trim_wait_pulls_ = 0;  // pulls since trims were asked for and not done
  int64_t trim_left_us_ = 0;  // what the trims under way are still to take out
  uint64_t removed_before_trim_ = 0;  // WebRTC's count of trimmed samples then
  Phase phase_ = Phase::kMeasuring;
  // Stale sound the playout reported: since when it waits to be dropped,
  // and when the playout was last held up.
  absl::optional<int64_t> stale_since_us_;
  absl::optional<int64_t> own_stall_at_us_;
  uint64_t moves_seen_ = 0;  // of the playout's timing (PlayoutAdvance::moves)
  absl::optional<int64_t> move_restart_us_;  // when a move last restarted the window
  webrtc::AudioFrame dropped_;  // a dropped block
};

class LowDelayNetEqFactory : public webrtc::NetEqFactory {
 public:
  explicit LowDelayNetEqFactory(std::shared_ptr<PlayoutAdvance> advance)
      : advance_(std::move(advance)) {}

  std::unique_ptr<webrtc::NetEq> CreateNetEq(
      const webrtc::NetEq::Config& config,
      const rtc::scoped_refptr<webrtc::AudioDecoderFactory>& decoder_factory,
      webrtc::Clock* clock) const override {
    auto trims = std::make_shared<LowDelayNetEqController::Trims>();
    auto inner = webrtc::CustomNetEqFactory(std::make_unique<LowDelayNetEqControllerFactory>(trims))
                     .CreateNetEq(config, decoder_factory, clock);
    return std::make_unique<LowDelayNetEq>(std::move(inner), std::move(trims), advance_, clock,
                                           decoder_factory);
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
