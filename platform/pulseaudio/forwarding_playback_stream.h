// A playback stream that hands every call to another one: the base of
// wrappers that watch or share the stream the playout writes to (tests and
// benchmarks), so that the playout paces and adapts exactly as it ships.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/pulseaudio/pulse_audio.h"

namespace pulseaudio {

// `Pointer` owns or shares the inner stream (std::unique_ptr or
// std::shared_ptr of PlaybackStream). Same threads as the inner stream.
template <typename Pointer>
class ForwardingPlaybackStream : public PlaybackStream {
 public:
  explicit ForwardingPlaybackStream(Pointer inner) : inner_(std::move(inner)) {}

  bool Write(const int16_t* samples, size_t frames) override {
    return inner_->Write(samples, frames);
  }
  bool WaitForRoom() override { return inner_->WaitForRoom(); }
  Level WaitForLevel(uint64_t us) override { return inner_->WaitForLevel(us); }
  uint64_t QueuedUs() override { return inner_->QueuedUs(); }
  uint64_t TakenUs() override { return inner_->TakenUs(); }
  uint64_t SinkChunkUs() override { return inner_->SinkChunkUs(); }
  bool Flush() override { return inner_->Flush(); }
  uint64_t LatencyUs() override { return inner_->LatencyUs(); }
  uint64_t Underruns() override { return inner_->Underruns(); }
  bool Ended() const override { return inner_->Ended(); }
  bool Failed() const override { return inner_->Failed(); }
  void Interrupt() override { inner_->Interrupt(); }
  std::string Error() const override { return inner_->Error(); }

 protected:
  Pointer inner_;
};

}  // namespace pulseaudio
