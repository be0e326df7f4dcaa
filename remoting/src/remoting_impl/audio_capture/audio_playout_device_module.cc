#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"

#include "platform/pulseaudio/reconnect.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace remoting {

std::unique_ptr<pulseaudio::PlaybackStream> AudioPlayoutDeviceModule::OpenDefaultStream(
    const std::shared_ptr<pulseaudio::ServerWaitCancel>& cancel, std::string* error) {
  return pulseaudio::OpenPlayoutStream("remote sound", kSampleRate, kChannels, error, cancel);
}

AudioPlayoutDeviceModule::AudioPlayoutDeviceModule()
    : AudioPlayoutDeviceModule(&AudioPlayoutDeviceModule::OpenDefaultStream) {}

AudioPlayoutDeviceModule::AudioPlayoutDeviceModule(StreamOpener opener)
    : opener_(std::move(opener)), advance_(std::make_shared<PlayoutAdvance>()) {}

size_t AudioPlayoutDeviceModule::Stretch(const int16_t* block, int shorten, int16_t* out) {
  const int n = std::clamp(shorten, -kMostStretchFrames, kMostStretchFrames);
  const int frames = static_cast<int>(kBlockFrames);
  const int made = frames - n;
  if (n == 0) {
    std::copy(block, block + kBlockFrames * kChannels, out);
    return kBlockFrames;
  }
  // Output frame j reads the block at j * step (Catmull-Rom between frames),
  // so that the first and last frames stay where they are.
  const double step = static_cast<double>(frames - 1) / (made - 1);
  const auto at = [&](int i, int c) {
    return static_cast<double>(block[std::clamp(i, 0, frames - 1) * kChannels + c]);
  };
  for (int j = 0; j < made; ++j) {
    const double x = j * step;
    const int i = std::min(static_cast<int>(x), frames - 1);
    const double f = x - i;
    for (int c = 0; c < static_cast<int>(kChannels); ++c) {
      const double p0 = at(i - 1, c), p1 = at(i, c), p2 = at(i + 1, c), p3 = at(i + 2, c);
      const double v = p1 + 0.5 * f * (p2 - p0 + f * (2 * p0 - 5 * p1 + 4 * p2 - p3 +
                                                      f * (3 * (p1 - p2) + p3 - p0)));
      out[j * kChannels + c] = static_cast<int16_t>(std::clamp(std::lrint(v), -32768L, 32767L));
    }
  }
  return static_cast<size_t>(made);
}

size_t AudioPlayoutDeviceModule::Resize(const int16_t* block, int shorten, int16_t* out) {
  const int n = std::clamp(shorten, -static_cast<int>(kBlockFrames), static_cast<int>(kBlockFrames));
  const size_t kept = kBlockFrames - static_cast<size_t>(std::max(n, 0));
  std::copy(block, block + kept * kChannels, out);
  const size_t added = static_cast<size_t>(std::max(-n, 0));
  std::fill(out + kept * kChannels, out + (kept + added) * kChannels, 0);
  return kept + added;
}

namespace {
constexpr uint64_t kBlockUs = 1000000ull * AudioPlayoutDeviceModule::kBlockFrames /
                              AudioPlayoutDeviceModule::kSampleRate;
}  // namespace

uint64_t AudioPlayoutDeviceModule::OwnMarkUs(int pending_frames) const {
  const int64_t grown_us = static_cast<int64_t>(buffer_ms_ - kTargetBufferMs) * 1000 -
                           static_cast<int64_t>(pending_frames) * 1000000 / kSampleRate;
  return kPullAtUs + static_cast<uint64_t>(std::max<int64_t>(0, grown_us));
}

uint64_t AudioPlayoutDeviceModule::ChunkMarkUs(uint64_t chunk_us) {
  return chunk_us > 0 ? chunk_us + kChunkMarginUs : 0;
}

uint64_t AudioPlayoutDeviceModule::PullMarkUs(pulseaudio::PlaybackStream* stream) {
  const uint64_t own = OwnMarkUs(change_frames_);
  const uint64_t chunk = stream->SinkChunkUs();
  const uint64_t mark = std::max(own, ChunkMarkUs(chunk));
  if (ChunkMarkUs(chunk) > own && chunk > chunk_logged_us_ + 1000) {
    // A sink that takes more at once than the mark would hold (a large
    // quantum, a pipe sink): once per new size.
    chunk_logged_us_ = chunk;
    spdlog::info("Sound playout: the sink takes {:.1f} ms at once; pulling at {:.1f} ms",
                 chunk / 1000.0, mark / 1000.0);
  }
  return mark;
}

void AudioPlayoutDeviceModule::NoteDry() {
  const auto now = std::chrono::steady_clock::now();
  if (now <= empty_at_) return;
  dry_us_ = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(now - empty_at_).count());
  dry_at_ = now;
}

void AudioPlayoutDeviceModule::NoteWritten(pulseaudio::PlaybackStream* stream) {
  empty_at_ = std::chrono::steady_clock::now() + std::chrono::microseconds(stream->QueuedUs());
}

uint64_t AudioPlayoutDeviceModule::TakeDryUs(std::chrono::steady_clock::time_point now) {
  const uint64_t dry = dry_us_ > 0 && now - dry_at_ <= kOneStall ? dry_us_ : 0;
  dry_us_ = 0;
  // A new stream's first moments (the sink waking, a quantum not yet met)
  // are not a hold-up of the playout.
  if (dry >= kHeldUpUs && now - stream_start_ >= kSettleAfterOpen) {
    advance_->stale_us += static_cast<int64_t>(dry);
    spdlog::info("Sound playout was held up: the sink played {:.0f} ms of silence", dry / 1000.0);
  }
  return dry;
}

void AudioPlayoutDeviceModule::Adapt(pulseaudio::PlaybackStream* stream) {
  const auto now = std::chrono::steady_clock::now();
  const uint64_t underruns = stream->Underruns();
  if (underruns > underruns_seen_) {
    underruns_seen_ = underruns;
    ++advance_->moves;
    // A hold-up longer than the buffer could ever grow (the process was
    // stopped) is no reason to grow it, and the underruns right after it
    // (the server restarting the stream) are its own.
    if (TakeDryUs(now) > (kMostBufferMs - kTargetBufferMs) * 1000ull) {
      quiet_until_ = std::max(quiet_until_, now + kOneStall);
      return;
    }
    // What a listener hears as a dropout: in the log at most once a second.
    ++ran_dry_;
    if (!ran_dry_logged_ || now - *ran_dry_logged_ >= std::chrono::seconds(1)) {
      ran_dry_logged_ = now;
      spdlog::info("Sound playout: the sink ran dry ({} times so far)", ran_dry_);
    }
    // The session's and a new stream's first moments (the decoder
    // starting, the sink waking), and the underruns of one stall (the
    // server restarts the stream, and it may run dry again at once), say
    // nothing of the machine.
    const bool counts = now - playout_start_ >= kSettleAtStart &&
                        now - stream_start_ >= kSettleAfterOpen && now >= quiet_until_ &&
                        (!last_counted_ || now - *last_counted_ >= kOneStall);
    if (!counts) return;
    // One stall is one: only another soon after it says the machine keeps
    // holding the playout up.
    const bool repeated = last_counted_ && now - *last_counted_ <= kRepeatedWithin;
    last_counted_ = now;
    last_change_ = now;
    if (repeated && buffer_ms_ < kMostBufferMs) {
      buffer_ms_ = std::min(buffer_ms_ + kBufferStepMs, kMostBufferMs);
      change_frames_ += static_cast<int>(kBufferStepMs * kSampleRate / 1000);
      spdlog::info("Sound playout buffer {} ms after an underrun", buffer_ms_.load());
    }
  } else if (buffer_ms_ > kTargetBufferMs && now - last_change_ >= kCleanSpell) {
    last_change_ = now;
    buffer_ms_ = std::max(buffer_ms_ - kBufferStepMs, kTargetBufferMs);
    change_frames_ -= static_cast<int>(kBufferStepMs * kSampleRate / 1000);
    spdlog::info("Sound playout buffer {} ms after a clean spell", buffer_ms_.load());
  }
}

int AudioPlayoutDeviceModule::TakeBufferChange(pulseaudio::PlaybackStream* stream, bool quiet) {
  if (change_frames_ == 0) return 0;
  if (ChunkMarkUs(stream->SinkChunkUs()) >= std::max(OwnMarkUs(0), OwnMarkUs(change_frames_))) {
    // The sink's chunk sets the mark either way.
    change_frames_ = 0;
    return 0;
  }
  if (!quiet && change_frames_ > 0) {
    // Protection is wanted now: the next pull comes that much earlier, and
    // the jitter buffer hears that the pulls moved.
    change_frames_ = 0;
    ++advance_->moves;
    return 0;
  }
  const int most = quiet ? static_cast<int>(kBlockFrames) : kMostStretchFrames;
  const int frames = std::clamp(change_frames_, -most, most);
  change_frames_ -= frames;
  return frames;
}

bool AudioPlayoutDeviceModule::Prefill(pulseaudio::PlaybackStream* stream, uint64_t mark_us) {
  const uint64_t queued = stream->QueuedUs();
  if (queued >= mark_us) return true;
  const size_t frames = static_cast<size_t>((mark_us - queued) * kSampleRate / 1000000);
  const std::vector<int16_t> silence(frames * kChannels, 0);
  return frames == 0 || stream->Write(silence.data(), frames);
}

bool AudioPlayoutDeviceModule::WhileStuck(pulseaudio::PlaybackStream* stream, int16_t* block) {
  using Clock = std::chrono::steady_clock;
  const uint64_t taken = stream->TakenUs();
  bool dropped = false;
  bool takes = false;
  bool first = true;
  auto next = Clock::now();
  std::unique_lock<std::mutex> guard(stream_lock_);
  while (playing_ && !takes) {
    guard.unlock();
    if (stream->Failed()) return false;
    Pull(block);
    // What the jitter buffer asks of the playout's pace is for a sink that
    // plays.
    advance_->us = 0;
    if (!dropped && stream->QueuedUs() + kBlockUs <= kMostAheadUs) {
      // The sink may be waiting for more than the stream holds. A playout
      // that was held up finds it stuck at once (the level it knows is from
      // before): its first write ends the sink's silence.
      if (first) NoteDry();
      first = false;
      if (!stream->Write(block, kBlockFrames)) return false;
    } else {
      dropped = true;
    }
    guard.lock();
    next += std::chrono::microseconds(kBlockUs);
    // Whether it takes again, looked at every 2 ms.
    while (playing_ && !takes && Clock::now() < next) {
      stop_wake_.wait_until(guard, std::min(next, Clock::now() + std::chrono::milliseconds(2)),
                            [this] { return !playing_; });
      guard.unlock();
      takes = stream->TakenUs() > taken;
      guard.lock();
    }
  }
  guard.unlock();
  if (!playing_) return true;
  if (dropped && stream->QueuedUs() > PullMarkUs(stream) + kBlockUs) {
    // What the stream holds beyond the mark is from before the stall:
    // played, it would keep the sound that late.
    spdlog::info("Sound playout: the sink takes sound again; dropping what it held");
    if (!stream->Flush() || !Prefill(stream, PullMarkUs(stream))) return false;
  }
  // The sink's own stall, and its restart, are not the machine's. What the
  // sink missed while the playout was held up is stale all the same; when
  // the sink itself stopped, the pulls went on at its pace meanwhile.
  const auto now = std::chrono::steady_clock::now();
  if (dropped) dry_us_ = 0;
  if (stream->Underruns() > underruns_seen_) TakeDryUs(now);
  underruns_seen_ = stream->Underruns();
  quiet_until_ = now + kOneStall;
  ++advance_->moves;
  NoteWritten(stream);
  return true;
}

AudioPlayoutDeviceModule::~AudioPlayoutDeviceModule() { StopPlayout(); }

int32_t AudioPlayoutDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* transport) {
  std::lock_guard<std::mutex> guard(transport_lock_);
  transport_ = transport;
  return 0;
}

int32_t AudioPlayoutDeviceModule::PlayoutIsAvailable(bool* available) {
  *available = true;
  return 0;
}

int32_t AudioPlayoutDeviceModule::InitPlayout() {
  initialized_ = true;
  return 0;
}

int32_t AudioPlayoutDeviceModule::StartPlayout() {
  std::lock_guard<std::mutex> guard(thread_lock_);
  if (playing_) return 0;
  playing_ = true;
  cancel_ = std::make_shared<pulseaudio::ServerWaitCancel>();
  thread_ = std::thread([this, cancel = cancel_] { Run(cancel); });
  return 0;
}

int32_t AudioPlayoutDeviceModule::StopPlayout() {
  std::lock_guard<std::mutex> guard(thread_lock_);
  {
    std::lock_guard<std::mutex> stream_guard(stream_lock_);
    playing_ = false;
    if (stream_) stream_->Interrupt();
  }
  // Ends a connection or an opening that the server holds up.
  if (cancel_) cancel_->Cancel();
  stop_wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  return 0;
}

int32_t AudioPlayoutDeviceModule::Terminate() {
  StopPlayout();
  initialized_ = false;
  return 0;
}

int32_t AudioPlayoutDeviceModule::StereoPlayoutIsAvailable(bool* available) const {
  *available = true;
  return 0;
}

int32_t AudioPlayoutDeviceModule::SetStereoPlayout(bool enable) {
  stereo_ = enable;
  return 0;
}

int32_t AudioPlayoutDeviceModule::StereoPlayout(bool* enabled) const {
  *enabled = stereo_;
  return 0;
}

int32_t AudioPlayoutDeviceModule::PlayoutDelay(uint16_t* delay_ms) const {
  *delay_ms = delay_ms_;
  return 0;
}

void AudioPlayoutDeviceModule::Pull(int16_t* block) {
  // WebRTC counts the samples of all channels.
  size_t samples_out = 0;
  {
    std::lock_guard<std::mutex> guard(transport_lock_);
    if (transport_) {
      int64_t elapsed_ms = 0;
      int64_t ntp_ms = 0;
      transport_->NeedMorePlayData(kBlockFrames, kChannels * sizeof(int16_t), kChannels,
                                   kSampleRate, block, samples_out, &elapsed_ms, &ntp_ms);
    }
  }
  const size_t samples = kBlockFrames * kChannels;
  std::fill(block + std::min(samples_out, samples), block + samples, 0);
}

void AudioPlayoutDeviceModule::PullWithoutStream(std::chrono::milliseconds duration,
                                                 int16_t* block) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + duration;
  auto next = Clock::now();
  std::unique_lock<std::mutex> guard(stream_lock_);
  while (playing_ && next < end) {
    guard.unlock();
    Pull(block);
    guard.lock();
    // What the jitter buffer asked of a playout that is not there is stale
    // by the time a stream comes.
    advance_->us = 0;
    next += std::chrono::milliseconds(1000 * kBlockFrames / kSampleRate);
    stop_wake_.wait_until(guard, next, [this] { return !playing_; });
  }
}

void AudioPlayoutDeviceModule::Run(std::shared_ptr<pulseaudio::ServerWaitCancel> cancel) {
  using Clock = std::chrono::steady_clock;
  pthread_setname_np(pthread_self(), "audio_playout");
  pulseaudio::RaiseToAudioPriority();
  pulseaudio::SoundLinkLog log("Sound playout");
  pulseaudio::ReconnectBackoff backoff;
  std::vector<int16_t> block(kBlockFrames * kChannels);
  std::vector<int16_t> stretched(2 * kBlockFrames * kChannels);
  playout_start_ = Clock::now();
  last_counted_.reset();
  // When a stream the server ended (its sink went away) may be followed by
  // a new one at once: not again within a second, so that a server that
  // ends every stream is not asked in a tight loop.
  std::optional<Clock::time_point> reopened_at;
  while (playing_) {
    std::string error;
    std::shared_ptr<pulseaudio::PlaybackStream> stream = opener_(cancel, &error);
    if (!stream && !playing_) break;
    if (!stream) {
      log.Down(error);
      PullWithoutStream(backoff.Next(), block.data());
      continue;
    }
    {
      std::lock_guard<std::mutex> guard(stream_lock_);
      if (!playing_) break;
      stream_ = stream;
    }
    log.Up();
    backoff.Reset();
    advance_->us = 0;
    underruns_seen_ = 0;
    change_frames_ = 0;
    stream_start_ = last_change_ = Clock::now();
    dry_us_ = 0;
    bool lost = !Prefill(stream.get(), PullMarkUs(stream.get())) && playing_;
    NoteWritten(stream.get());
    while (playing_ && !lost) {
      // The next block is made when the stream is down to the mark, not as
      // soon as the last block went in: made earlier, it would only wait,
      // and made when the server next asks, it would move with the amounts
      // the server asks for rather than with the sound.
      const auto level = stream->WaitForLevel(PullMarkUs(stream.get()));
      if (level == pulseaudio::PlaybackStream::Level::kFailed) {
        lost = playing_;
        break;
      }
      if (level == pulseaudio::PlaybackStream::Level::kStuck) {
        lost = !WhileStuck(stream.get(), block.data()) && playing_;
        continue;
      }
      Pull(block.data());
      // A change of pace goes a fraction of a percent at a time through
      // sound, and at once through silence.
      const bool quiet = IsQuiet(block.data(), block.size());
      const int lengthen = TakeBufferChange(stream.get(), quiet);
      const int shorten = lengthen != 0 ? -lengthen
                                        : TakeStretchFrames(*advance_, static_cast<int>(kSampleRate),
                                                            quiet ? kBlockFrames : kMostStretchFrames);
      const size_t frames = quiet ? Resize(block.data(), shorten, stretched.data())
                                  : Stretch(block.data(), shorten, stretched.data());
      // All of a silent block given up: the next one is pulled at once.
      if (frames == 0) continue;
      NoteDry();
      if (!stream->Write(stretched.data(), frames)) {
        lost = playing_;
        break;
      }
      NoteWritten(stream.get());
      delay_ms_ = static_cast<uint16_t>(std::min<uint64_t>(stream->LatencyUs() / 1000, 1000));
      Adapt(stream.get());
    }
    {
      std::lock_guard<std::mutex> guard(stream_lock_);
      stream_.reset();
    }
    if (!lost) continue;
    log.Down(stream->Error());
    const auto now = Clock::now();
    if (stream->Ended() && (!reopened_at || now - *reopened_at >= std::chrono::seconds(1))) {
      // The server is there and ended only this stream (its sink went
      // away): a new one on the default sink at once.
      reopened_at = now;
      continue;
    }
    PullWithoutStream(backoff.Next(), block.data());
  }
  if (log.ever_up()) spdlog::info("Sound playout stopped");
}

}  // namespace remoting
