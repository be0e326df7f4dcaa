/*
 * Serves scripted content answers and synthetic streams in place of a real screen. The FakeCapture
 * object is a handle: its setters and getters work on a shared Impl, which it installs as the
 * capture backend and which each stream also holds. A started stream runs one thread that rereads
 * the Impl's settings on each pass, makes a picture or a block of sound when one is due, and
 * passes it to StreamBase for delivery. The Impl's mutex guards the script and settings, while the
 * atomic members are used without it.
 */
#include "platform/screen_capture/fake_screen_capture.h"

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "platform/screen_capture/frame_code.h"
#include "platform/screen_capture/stream_base.h"

namespace screen_capture {

class FakeCapture::Impl : public CaptureBackend,
                          public std::enable_shared_from_this<FakeCapture::Impl> {
 public:
  void GetShareableContent(ShareableContentHandler handler) override;
  std::unique_ptr<Stream> CreateStream(const ContentFilter& filter,
                                       const StreamConfiguration& config) override;

  mutable std::mutex mutex;
  std::deque<Content> script;
  int32_t width = 1280;
  int32_t height = 720;
  // Used up by the first start that finds it, so the start after that succeeds.
  std::optional<Error> start_error;
  std::chrono::milliseconds interval{16};
  std::atomic<bool> cursor_visible{true};
  AudioFormat audio;
  int requests = 0;
  int created = 0;
  std::atomic<int> running{0};
  std::atomic<uint32_t> frames{0};
  std::optional<StreamConfiguration> last_config;
  // Handlers that never run are kept so that their captures stay valid.
  std::vector<ShareableContentHandler> unanswered;
};

namespace {

class FakeStream : public StreamBase {
 public:
  FakeStream(std::shared_ptr<FakeCapture::Impl> fake, StreamConfiguration config)
      : StreamBase(config), fake_(std::move(fake)) {}
  // The thread uses the members below, so it has to be joined before they are destroyed.
  ~FakeStream() override { StopForDestruction(); }

 protected:
  std::optional<Error> StartVideo() override {
    {
      std::lock_guard<std::mutex> lock(fake_->mutex);
      if (fake_->start_error) {
        Error e = *fake_->start_error;
        fake_->start_error.reset();
        return e;
      }
    }
    // No thread runs yet, so this needs no lock. Without the reset, a stream started again after a
    // stop would leave Run at once.
    stop_ = false;
    fake_->running++;
    thread_ = std::thread([this] { Run(); });
    return std::nullopt;
  }
  void StopVideo() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    // Wakes Run out of its wait, so a stop need not sit out a long frame interval. The count drops
    // only after the join, so a stream no longer counted as running makes no more pictures.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    fake_->running--;
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    const int32_t w = config().width, h = config().height;
    video_buffers::PixelBufferPool pool(w, h, video_buffers::PixelFormat::kNV12, 6);
    auto next_frame = Clock::now();
    auto next_audio = Clock::now();
    double phase = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // Reread on each pass, so a change made by a test applies to a running stream from its next
      // wake-up, without a restart.
      std::chrono::milliseconds interval;
      FakeCapture::AudioFormat audio;
      {
        std::lock_guard<std::mutex> f(fake_->mutex);
        interval = fake_->interval;
        audio = fake_->audio;
      }
      const auto now = Clock::now();
      if (interval.count() > 0 && now >= next_frame) {
        // Delivery runs without mutex_, so that StopVideo can set the stop flag meanwhile; the
        // loop condition sees it after this pass.
        lock.unlock();
        DeliverPicture(pool, w, h);
        lock.lock();
        // Counted from now, so a late picture delays the following ones and none are made in a
        // burst. Sound below advances from its due time instead: a pass 30 ms late is followed by
        // immediate passes until the blocks have caught up, which keeps the average at 100 blocks
        // a second.
        next_frame = now + interval;
      } else if (interval.count() <= 0) {
        // With pictures off, the loop still wakes every 10 ms, which is how it notices a new
        // interval.
        next_frame = now + std::chrono::milliseconds(10);
      }
      if (config().captures_audio && now >= next_audio) {
        lock.unlock();
        DeliverSine(audio, &phase);
        lock.lock();
        next_audio += std::chrono::milliseconds(10);
      }
      const auto deadline =
          config().captures_audio ? std::min(next_frame, next_audio) : next_frame;
      wake_.wait_until(lock, deadline, [this] { return stop_; });
    }
  }

  void DeliverPicture(video_buffers::PixelBufferPool& pool, int32_t w, int32_t h) {
    video_buffers::PixelBufferRef image = pool.CreatePixelBuffer();
    if (!image) return;
    // Taken only once a buffer is in hand, so a pass without one uses up no number. The counter
    // lives in the Impl, so streams running side by side draw from one sequence.
    const uint32_t number = ++fake_->frames;
    // Mid grey with a moving bar, then the code on top.
    uint8_t* y = image->GetBaseAddressOfPlane(0);
    const size_t ys = image->GetBytesPerRowOfPlane(0);
    for (int32_t r = 0; r < h; ++r) std::memset(y + r * ys, 128, w);
    // Moves 8 pixels per picture and stays 8 short of the right edge so that the memset fits its
    // row. At width 1280 the range is 1272: picture 158 puts the bar at 1264 and picture 159 wraps
    // to 0.
    const int32_t bar = static_cast<int32_t>((number * 8) % std::max(1, w - 8));
    for (int32_t r = h / 2; r < h; ++r) std::memset(y + r * ys + bar, 200, 8);
    uint8_t* uv = image->GetBaseAddressOfPlane(1);
    const size_t uvs = image->GetBytesPerRowOfPlane(1);
    // 128 in both chroma channels is neutral, so the picture is pure grey and the bar and code
    // show in luma alone.
    for (int32_t r = 0; r < image->GetHeightOfPlane(1); ++r) std::memset(uv + r * uvs, 128, uvs);
    DrawFrameCode(number, y, ys, w, h);
    DeliverScreen(std::move(image), fake_->cursor_visible.load());
  }

  // Makes 10 ms of sound: at 48,000 Hz and 2 channels, 480 frames, 960 floats and 3,840 bytes,
  // with the second channel starting at float 480. The phase belongs to Run and carries over
  // between blocks, so the sine has no jump at their borders. The configured format changes only
  // the description; the samples stay planar float.
  void DeliverSine(const FakeCapture::AudioFormat& format, double* phase) {
    const uint32_t channels = static_cast<uint32_t>(std::max(1, config().channel_count));
    const uint32_t rate = static_cast<uint32_t>(std::max(1, config().sample_rate));
    const uint32_t frames = rate / 100;
    std::vector<float> samples(static_cast<size_t>(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
      const float v = 0.5f * static_cast<float>(std::sin(*phase));
      *phase += 2.0 * M_PI * 440.0 / rate;
      for (uint32_t c = 0; c < channels; ++c) samples[c * frames + i] = v;
    }
    AudioBuffer buffer;
    buffer.description = {static_cast<double>(rate), format.format_flags, format.bits_per_channel,
                          channels};
    buffer.frame_count = frames;
    if (!format.empty_block) {
      // An unreadable block keeps its byte length beside the null pointer, which tells it apart
      // from an empty one, whose length is 0.
      buffer.data = format.unreadable ? nullptr : samples.data();
      buffer.byte_length = samples.size() * sizeof(float);
    }
    // An empty block leaves data null and length 0: a sample without one.
    DeliverAudio(buffer);
  }

  std::shared_ptr<FakeCapture::Impl> fake_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

void FakeCapture::Impl::GetShareableContent(ShareableContentHandler handler) {
  Content content = Content::kDisplay;
  int32_t w, h;
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++requests;
    if (!script.empty()) {
      content = script.front();
      script.pop_front();
    }
    w = width;
    h = height;
    // Returning here starts no thread; the request has already been counted and its script entry
    // used.
    if (content == Content::kNoAnswer) {
      unanswered.push_back(std::move(handler));
      return;
    }
  }
  // The answer comes from a thread of its own, so the handler runs outside the mutex and may call
  // back into the fake. The thread holds only copies and never touches the Impl, so it may outlast
  // it.
  std::thread([handler = std::move(handler), content, w, h] {
    switch (content) {
      case Content::kDisplay:
        handler(ShareableContent{{Display{1, w, h}}}, std::nullopt);
        break;
      case Content::kNoDisplay:
        handler(ShareableContent{}, std::nullopt);
        break;
      case Content::kDeclined:
        handler(std::nullopt, Error{"FakeCaptureErrorDomain", kErrorUserDeclined,
                                    "The user declined capture"});
        break;
      case Content::kError:
        handler(std::nullopt, Error{"FakeCaptureErrorDomain", -3805, "Content unavailable"});
        break;
      case Content::kNoAnswer:
        break;
    }
  }).detach();
}

std::unique_ptr<Stream> FakeCapture::Impl::CreateStream(const ContentFilter& filter,
                                                        const StreamConfiguration& config) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    ++created;
    last_config = config;
  }
  // The stream shares ownership of the Impl, so it can go on running after the FakeCapture is
  // gone.
  return std::make_unique<FakeStream>(shared_from_this(), config);
}

FakeCapture::FakeCapture() : impl_(std::make_shared<Impl>()) { SetCaptureBackend(impl_); }
// Clearing the backend makes the next capture call create the X11 one.
FakeCapture::~FakeCapture() { SetCaptureBackend(nullptr); }

void FakeCapture::PushContent(Content content) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->script.push_back(content);
}
void FakeCapture::SetDisplaySize(int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->width = width;
  impl_->height = height;
}
void FakeCapture::FailNextStart(Error error) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->start_error = std::move(error);
}
void FakeCapture::SetFrameInterval(std::chrono::milliseconds interval) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->interval = interval;
}
void FakeCapture::SetCursorVisible(bool visible) { impl_->cursor_visible = visible; }
void FakeCapture::SetAudioFormat(const AudioFormat& format) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->audio = format;
}
int FakeCapture::content_requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->requests;
}
int FakeCapture::streams_created() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->created;
}
int FakeCapture::streams_running() const { return impl_->running.load(); }
std::optional<StreamConfiguration> FakeCapture::last_configuration() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->last_config;
}
uint32_t FakeCapture::frames_delivered() const { return impl_->frames.load(); }

}  // namespace screen_capture
