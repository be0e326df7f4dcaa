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
  return pulseaudio::OpenPlaybackStream("remote sound", kSampleRate, kChannels, kTargetBufferMs,
                                        error, cancel);
}

AudioPlayoutDeviceModule::AudioPlayoutDeviceModule()
    : AudioPlayoutDeviceModule(&AudioPlayoutDeviceModule::OpenDefaultStream) {}

AudioPlayoutDeviceModule::AudioPlayoutDeviceModule(StreamOpener opener)
    : opener_(std::move(opener)), advance_(std::make_shared<PlayoutAdvance>()) {}

size_t AudioPlayoutDeviceModule::CutBlock(int16_t* block, int cut) {
  const int n = std::clamp(cut, 0, kMostCutFrames);
  if (n == 0) return kBlockFrames;
  const int kept = static_cast<int>(kBlockFrames) - n;
  // Frame j of the faded part mixes frame j (fading out) with frame j + n
  // (fading in); the last kept frame so becomes the block's last frame.
  const int fade_from = kept - kCrossfadeFrames;
  for (int j = fade_from; j < kept; ++j) {
    const double in = static_cast<double>(j - fade_from + 1) / kCrossfadeFrames;
    for (int c = 0; c < static_cast<int>(kChannels); ++c) {
      const double mixed = (1 - in) * block[j * kChannels + c] + in * block[(j + n) * kChannels + c];
      block[j * kChannels + c] = static_cast<int16_t>(std::lrint(mixed));
    }
  }
  return static_cast<size_t>(kept);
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
    next += std::chrono::milliseconds(1000 * kBlockFrames / kSampleRate);
    stop_wake_.wait_until(guard, next, [this] { return !playing_; });
  }
}

void AudioPlayoutDeviceModule::Run(std::shared_ptr<pulseaudio::ServerWaitCancel> cancel) {
  pthread_setname_np(pthread_self(), "audio_playout");
  pulseaudio::RaiseToAudioPriority();
  pulseaudio::SoundLinkLog log("Sound playout");
  pulseaudio::ReconnectBackoff backoff;
  std::vector<int16_t> block(kBlockFrames * kChannels);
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
    bool lost = false;
    while (playing_) {
      // The next block is made when the server asks for its first part, not
      // as soon as the last block's end went in: the server takes a block in
      // parts as room appears, so the stream stays as full as before and the
      // block plays as much earlier as it would have waited here.
      if (!stream->WaitForRoom()) {
        lost = playing_;
        break;
      }
      Pull(block.data());
      const size_t frames = CutBlock(block.data(), advance_->frames.exchange(0));
      if (!stream->Write(block.data(), frames)) {
        lost = playing_;
        break;
      }
      delay_ms_ = static_cast<uint16_t>(std::min<uint64_t>(stream->LatencyUs() / 1000, 1000));
    }
    {
      std::lock_guard<std::mutex> guard(stream_lock_);
      stream_.reset();
    }
    if (lost) {
      log.Down(stream->Error());
      PullWithoutStream(backoff.Next(), block.data());
    }
  }
  if (log.ever_up()) spdlog::info("Sound playout stopped");
}

}  // namespace remoting
