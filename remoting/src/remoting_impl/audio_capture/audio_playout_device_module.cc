#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <vector>

namespace remoting {

AudioPlayoutDeviceModule::AudioPlayoutDeviceModule()
    : AudioPlayoutDeviceModule([](std::string* error) {
        return pulseaudio::OpenPlaybackStream("remote sound", kSampleRate, kChannels,
                                              kTargetBufferMs, error);
      }) {}

AudioPlayoutDeviceModule::AudioPlayoutDeviceModule(StreamOpener opener)
    : opener_(std::move(opener)) {}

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
  thread_ = std::thread([this] { Run(); });
  return 0;
}

int32_t AudioPlayoutDeviceModule::StopPlayout() {
  std::lock_guard<std::mutex> guard(thread_lock_);
  playing_ = false;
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
  *delay_ms = kTargetBufferMs;
  return 0;
}

void AudioPlayoutDeviceModule::Run() {
  pthread_setname_np(pthread_self(), "audio_playout");
  pulseaudio::RaiseToAudioPriority();
  std::string error;
  std::unique_ptr<pulseaudio::PlaybackStream> stream = opener_(&error);
  if (!stream) {
    spdlog::error("Sound playout unavailable: {}", error);
    return;
  }
  spdlog::info("Sound playout started");
  std::vector<int16_t> block(kBlockFrames * kChannels);
  while (playing_) {
    // WebRTC counts the samples of all channels.
    size_t samples_out = 0;
    {
      std::lock_guard<std::mutex> guard(transport_lock_);
      if (transport_) {
        int64_t elapsed_ms = 0;
        int64_t ntp_ms = 0;
        transport_->NeedMorePlayData(kBlockFrames, kChannels * sizeof(int16_t), kChannels,
                                     kSampleRate, block.data(), samples_out, &elapsed_ms, &ntp_ms);
      }
    }
    // A short or missing block is completed with silence.
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(std::min(samples_out, block.size())),
              block.end(), 0);
    if (!stream->Write(block.data(), kBlockFrames)) {
      spdlog::error("Sound playout failed");
      return;
    }
  }
  spdlog::info("Sound playout stopped");
}

}  // namespace remoting
