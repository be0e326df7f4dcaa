// The recorder of the default sink's monitor on libpulse's asynchronous API:
// a record stream with a small server-side buffer, which keeps the sink
// mixing in small chunks, feeds the recorder's
// queue from the server's thread; the thread "audio_queue" hands the blocks
// out and reconnects when the server goes away.
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/pulseaudio/pulse_audio.h"
#include "platform/pulseaudio/pulse_link_linux.h"
#include "platform/pulseaudio/reconnect.h"
#include "platform/pulseaudio/recorded_block_queue.h"

namespace pulseaudio {
namespace {

// The server's own name for the monitor of its current default sink.
constexpr char kDefaultMonitor[] = "@DEFAULT_MONITOR@";
constexpr uint32_t kFragmentSamples = MonitorRecorder::kFragmentFrames * MonitorRecorder::kChannels;
constexpr uint32_t kFragmentBytes = kFragmentSamples * sizeof(float);
// The server keeps at most this many fragments for a recorder that does not
// read; beyond that it drops what it records.
constexpr uint32_t kServerFragments = 4;
// The stream asks for its latency to be adjusted to one fragment: a
// monitor passes that request on to its sink, so the sink mixes at least
// every 10 ms whatever latency the host's other programs ask of it (a
// media player asks 200 ms, paplay 2 s). Without it the sink would run at
// their pace and hand its monitor seconds of sound at once, most of which
// the queue would have to drop as late. A request well below 10 ms would
// make the host's own programs play through a buffer of a few ms, which a
// host that also encodes video cannot always keep filled.
constexpr uint32_t kServerFragmentBytes = kFragmentBytes;
constexpr auto kFragmentDuration = std::chrono::milliseconds(10);
// The most sound that may wait in this process before it is handed out.
constexpr auto kMaxBacklog = std::chrono::milliseconds(30);

// One record stream on one connection; lives while the link holds.
class RecordSession {
 public:
  static std::unique_ptr<RecordSession> Open(std::shared_ptr<RecordedBlockQueue> queue,
                                             std::shared_ptr<ServerWaitCancel> cancel,
                                             std::string* error) {
    auto link = PulseLink::Connect(error, std::move(cancel));
    if (!link) return nullptr;
    std::unique_ptr<RecordSession> session(new RecordSession(std::move(link), std::move(queue)));
    if (!session->Connect(error)) return nullptr;
    return session;
  }

  ~RecordSession() {
    PulseLink::Lock lock(*link_);
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

 private:
  RecordSession(std::unique_ptr<PulseLink> link, std::shared_ptr<RecordedBlockQueue> queue)
      : link_(std::move(link)), queue_(std::move(queue)) {
    pending_.reserve(kFragmentSamples);
  }

  bool Connect(std::string* error) {
    PulseLink::Lock lock(*link_);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, MonitorRecorder::kSampleRate,
                              MonitorRecorder::kChannels};
    stream_ = pa_stream_new(link_->context(), "system sound", &spec, nullptr);
    if (!stream_) {
      *error = link_->LastError();
      return false;
    }
    pa_stream_set_state_callback(stream_, &RecordSession::OnState, this);
    pa_stream_set_read_callback(stream_, &RecordSession::OnRead, this);
    pa_buffer_attr attr;
    attr.maxlength = kServerFragments * kFragmentBytes;
    attr.fragsize = kServerFragmentBytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    if (pa_stream_connect_record(stream_, kDefaultMonitor, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      *error = link_->LastError();
      return false;
    }
    return link_->WaitUntilReady(stream_, error);
  }

  // The server's thread, lock held.
  static void OnState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordSession*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      const pa_context_state_t context = pa_context_get_state(self->link_->context());
      self->queue_->Close(PA_CONTEXT_IS_GOOD(context) ? "the server ended the stream"
                                                      : self->link_->LastError());
    }
    self->link_->Signal();
  }

  static void OnRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<RecordSession*>(userdata);
    const auto now = RecordedBlockQueue::Clock::now();
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      self->Take(static_cast<const float*>(data), bytes / sizeof(float), now);
      pa_stream_drop(stream);
    }
  }

  // Cuts what the server sent into whole fragments; a hole (no data) is
  // silence.
  void Take(const float* samples, size_t count, RecordedBlockQueue::Clock::time_point now) {
    while (count > 0) {
      const size_t n = std::min<size_t>(count, kFragmentSamples - pending_.size());
      if (samples) {
        pending_.insert(pending_.end(), samples, samples + n);
        samples += n;
      } else {
        pending_.insert(pending_.end(), n, 0.0f);
      }
      count -= n;
      if (pending_.size() == kFragmentSamples) {
        queue_->Push(pending_.data(), now);
        pending_.clear();
      }
    }
  }

  std::unique_ptr<PulseLink> link_;
  const std::shared_ptr<RecordedBlockQueue> queue_;
  pa_stream* stream_ = nullptr;
  std::vector<float> pending_;  // the fragment being filled (server's thread)
};

class MonitorRecorderLinux : public MonitorRecorder {
 public:
  ~MonitorRecorderLinux() override { Stop(); }

  void Start(Handler handler) override {
    std::lock_guard<std::mutex> guard(thread_lock_);
    if (thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> state(state_lock_);
      stop_ = false;
      cancel_ = std::make_shared<ServerWaitCancel>();
    }
    thread_ = std::thread([this, handler = std::move(handler)] { Run(handler); });
  }

  void Stop() override {
    std::lock_guard<std::mutex> guard(thread_lock_);
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> state(state_lock_);
      stop_ = true;
      if (queue_) queue_->Shutdown();
    }
    // Outside the state lock: the cancel takes the server link's lock.
    cancel_->Cancel();
    wake_.notify_all();
    thread_.join();
  }

 private:
  void Run(const Handler& handler) {
    pthread_setname_np(pthread_self(), "audio_queue");
    // The server's thread, started by each connection, inherits it.
    RaiseToAudioPriority();
    SoundLinkLog log("System sound capture");
    ReconnectBackoff backoff;
    std::vector<float> block;
    std::vector<float> planes(kFragmentSamples);
    while (!Stopping()) {
      auto queue = std::make_shared<RecordedBlockQueue>(
          kFragmentSamples,
          std::chrono::duration_cast<std::chrono::microseconds>(kFragmentDuration),
          std::chrono::duration_cast<std::chrono::microseconds>(kMaxBacklog));
      {
        std::lock_guard<std::mutex> state(state_lock_);
        if (stop_) break;
        queue_ = queue;
      }
      std::string error;
      auto session = RecordSession::Open(queue, cancel_, &error);
      if (!session && Stopping()) break;
      if (!session) {
        log.Down(error);
        WaitBeforeRetry(backoff.Next());
        continue;
      }
      log.Up();
      backoff.Reset();
      while (queue->Pop(&block)) {
        Deliver(handler, block, &planes);
      }
      if (queue->closed()) log.Down(queue->close_reason());
      session.reset();
      if (queue->closed()) WaitBeforeRetry(backoff.Next());
    }
    {
      std::lock_guard<std::mutex> state(state_lock_);
      queue_.reset();
    }
    if (log.ever_up()) spdlog::info("System sound capture stopped");
  }

  static void Deliver(const Handler& handler, const std::vector<float>& interleaved,
                      std::vector<float>* planes) {
    for (uint32_t t = 0; t < kFragmentFrames; ++t) {
      for (uint32_t c = 0; c < kChannels; ++c) {
        (*planes)[c * kFragmentFrames + t] = interleaved[t * kChannels + c];
      }
    }
    SoundBuffer buffer;
    buffer.data = planes->data();
    buffer.byte_count = kFragmentBytes;
    buffer.sample_rate = kSampleRate;
    buffer.channel_count = kChannels;
    buffer.bits_per_channel = 32;
    buffer.format_flags = kFormatIsFloat | kFormatIsNonInterleaved;
    buffer.frame_count = kFragmentFrames;
    if (handler) handler(buffer);
  }

  bool Stopping() {
    std::lock_guard<std::mutex> state(state_lock_);
    return stop_;
  }

  void WaitBeforeRetry(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> state(state_lock_);
    wake_.wait_for(state, wait, [this] { return stop_; });
  }

  std::mutex thread_lock_;
  std::thread thread_;
  std::mutex state_lock_;  // guards stop_ and queue_
  std::condition_variable wake_;
  bool stop_ = false;
  std::shared_ptr<RecordedBlockQueue> queue_;
  // Ends the thread's waits on the server; replaced at each Start (under
  // thread_lock_, before the thread runs).
  std::shared_ptr<ServerWaitCancel> cancel_;
};

}  // namespace

std::unique_ptr<MonitorRecorder> CreateMonitorRecorder() {
  return std::make_unique<MonitorRecorderLinux>();
}

}  // namespace pulseaudio
