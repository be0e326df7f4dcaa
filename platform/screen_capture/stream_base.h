// Shared by the backings: the outputs of a stream, the delivery of samples
// onto their queues, and the audio producer started and stopped with the
// stream.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/screen_capture/audio_producer.h"
#include "platform/screen_capture/screen_capture.h"

namespace screen_capture {

class StreamBase : public Stream {
 public:
  explicit StreamBase(StreamConfiguration config) : config_(std::move(config)) {}
  ~StreamBase() override;

  bool AddStreamOutput(StreamOutput* output, OutputType type, DispatchQueue* queue) override;
  void StartCapture(CompletionHandler handler) final;
  void StopCapture(CompletionHandler handler) final;

  const StreamConfiguration& config() const { return config_; }

 protected:
  // Screen images waiting on the video queue beyond this are dropped, as a
  // stream with a bounded queue depth would.
  static constexpr size_t kMaxPendingScreenSamples = 3;

  // Starts the backing's screen side; an error fails the start.
  virtual std::optional<Error> StartVideo() = 0;
  // Stops it; no DeliverScreen call runs once it returns.
  virtual void StopVideo() = 0;

  // Posts a screen image, read from `screen_rect` of the desktop at
  // `presentation_time`, to the screen output's queue.
  void DeliverScreen(video_buffers::PixelBufferRef image, bool cursor_visible,
                     SampleBuffer::Time presentation_time = std::chrono::steady_clock::now(),
                     std::optional<ScreenRect> screen_rect = std::nullopt);
  // Copies the buffer and posts it to the audio output's queue.
  void DeliverAudio(const AudioBuffer& buffer);
  // Stops the stream from the destructor of a derived class.
  void StopForDestruction();

 private:
  struct Output {
    StreamOutput* output = nullptr;
    DispatchQueue* queue = nullptr;
  };
  void Stop();

  const StreamConfiguration config_;
  std::mutex lock_;  // guards the outputs and running_
  Output outputs_[2];
  bool running_ = false;
  std::unique_ptr<AudioProducer> audio_producer_;
  // Completion handlers run here; the stream's destruction waits for them.
  DispatchQueue completions_{"capture.completion"};
};

}  // namespace screen_capture
