// The recorder of the default sink's monitor on libpulse's asynchronous API:
// a record stream with a small server-side buffer, which keeps the sink
// mixing in small chunks, feeds the recorder's queue from the server's
// thread and follows the default sink from one sink to the next; the thread
// "audio_queue" hands the blocks out and reconnects when the server goes
// away.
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

#include "platform/pulseaudio/default_sink_watch_linux.h"
#include "platform/pulseaudio/pulse_audio.h"
#include "platform/pulseaudio/pulse_link_linux.h"
#include "platform/pulseaudio/reconnect.h"
#include "platform/pulseaudio/recorded_block_queue.h"

namespace pulseaudio {
namespace {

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

// The recording of one connection: a record stream on the monitor of the
// server's default sink, named explicitly and opened so that the server
// never moves it (PA_STREAM_DONT_MOVE): when its sink goes away, a server
// would otherwise rescue the stream onto its default source, which is the
// microphone wherever one exists. The default-sink watch re-targets it: on a
// new default sink, or when the recorded sink is removed, the stream is
// closed and opened again on the new default sink's monitor. Nothing the
// stream hands over is taken before the server has confirmed that its
// source is a sink's monitor; a moved stream is held again until confirmed.
// Everything but Open and destruction runs on the main loop's thread with
// its lock held.
class RecordSession {
 public:
  static std::unique_ptr<RecordSession> Open(std::shared_ptr<RecordedBlockQueue> queue,
                                             std::shared_ptr<ServerWaitCancel> cancel,
                                             std::string* error) {
    auto link = PulseLink::Connect(error, std::move(cancel));
    if (!link) return nullptr;
    std::unique_ptr<RecordSession> session(new RecordSession(std::move(link), std::move(queue)));
    if (!session->Start(error)) return nullptr;
    return session;
  }

  ~RecordSession() {
    PulseLink::Lock lock(*link_);
    link_->SetOnLost({});
    watch_.reset();
    CloseStream();
    if (retry_) {
      pa_threaded_mainloop_get_api(link_->mainloop())->time_free(retry_);
    }
  }

 private:
  RecordSession(std::unique_ptr<PulseLink> link, std::shared_ptr<RecordedBlockQueue> queue)
      : link_(std::move(link)), queue_(std::move(queue)) {
    pending_.reserve(kFragmentSamples);
  }

  // The audio_queue thread. Waits until the first default sink is
  // recorded (or the server has none to record).
  bool Start(std::string* error) {
    PulseLink::Lock lock(*link_);
    link_->SetOnLost([this](const std::string& reason) { queue_->Close(reason); });
    watch_ = DefaultSinkWatch::Create(
        link_->context(), {[this](const DefaultSinkWatch::Sink& sink) { Follow(sink); },
                           [this](const DefaultSinkWatch::Sink& sink) { OnSinkRemoved(sink); }});
    if (!watch_) {
      *error = link_->LastError();
      return false;
    }
    return link_->WaitUntil([this] { return settled_; }, error);
  }

  // The default sink is now `sink`.
  void Follow(const DefaultSinkWatch::Sink& sink) {
    if (sink.name.empty()) {
      CloseStream();
      target_ = {};
      spdlog::info("System sound capture: no sink to record");
      Settle();
      return;
    }
    if (stream_ && sink.name == target_.name && sink.index == target_.index) return;
    target_ = sink;
    OpenStream();
  }

  void OnSinkRemoved(const DefaultSinkWatch::Sink& sink) {
    if (sink.index != target_.index) return;
    // Its stream is ended by the server, or would be moved; the watch
    // reports the next default.
    CloseStream();
    target_.index = PA_INVALID_INDEX;
  }

  void OpenStream() {
    CloseStream();
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, MonitorRecorder::kSampleRate,
                              MonitorRecorder::kChannels};
    stream_ = pa_stream_new(link_->context(), "system sound", &spec, nullptr);
    if (!stream_) {
      spdlog::error("System sound capture: no stream: {}", link_->LastError());
      return;
    }
    pa_stream_set_state_callback(stream_, &RecordSession::OnState, this);
    pa_stream_set_read_callback(stream_, &RecordSession::OnRead, this);
    pa_stream_set_moved_callback(stream_, &RecordSession::OnMoved, this);
    pa_buffer_attr attr;
    attr.maxlength = kServerFragments * kFragmentBytes;
    attr.fragsize = kServerFragmentBytes;
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, target_.monitor_source.c_str(), &attr, flags) < 0) {
      spdlog::error("System sound capture: {} does not open: {}", target_.monitor_source,
                    link_->LastError());
      CloseStream();
      RetrySoon();
      Settle();
    }
  }

  void CloseStream() {
    confirmed_ = false;
    pending_.clear();
    CancelConfirm();
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_moved_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }

  void CancelConfirm() {
    if (!confirming_) return;
    pa_operation_cancel(confirming_);
    pa_operation_unref(confirming_);
    confirming_ = nullptr;
  }

  // Asks the server what the stream records; it is taken only once that
  // is a sink's monitor.
  void Confirm() {
    confirmed_ = false;
    CancelConfirm();
    confirming_ = pa_context_get_source_info_by_index(
        link_->context(), pa_stream_get_device_index(stream_), &RecordSession::OnSource, this);
  }

  static void OnSource(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* self = static_cast<RecordSession*>(userdata);
    if (eol > 0 || !self->stream_) return;
    if (self->confirming_) {
      pa_operation_unref(self->confirming_);
      self->confirming_ = nullptr;
    }
    if (!info) {
      // Its source went away meanwhile.
      self->CloseStream();
      self->RetrySoon();
      return;
    }
    // Moved again meanwhile: the answer for the new source follows.
    if (info->index != pa_stream_get_device_index(self->stream_)) return;
    if (info->monitor_of_sink == PA_INVALID_INDEX) {
      if (!self->refusal_logged_) {
        spdlog::error("System sound capture: {} is no sink's monitor; not recorded", info->name);
      }
      self->refusal_logged_ = true;
      self->CloseStream();
      self->RetrySoon();
      // Up, recording nothing until the server offers a monitor.
      self->Settle();
      return;
    }
    self->confirmed_ = true;
    self->refusal_logged_ = false;
    self->queue_->RestartClock();
    spdlog::info("System sound capture records {}", info->monitor_of_sink == self->target_.index
                                                        ? self->target_.name
                                                        : std::string(info->name));
    self->Settle();
  }

  static void OnState(pa_stream* stream, void* userdata) {
    auto* self = static_cast<RecordSession*>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) {
      self->Confirm();
    } else if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(self->link_->context()))) {
        self->queue_->Close(self->link_->LastError());
      } else {
        // The server ended it (its source went away, or another program
        // ended it): the default sink's monitor again, soon, unless the
        // watch re-targets it first.
        self->CloseStream();
        self->RetrySoon();
      }
    }
    self->link_->Signal();
  }

  static void OnMoved(pa_stream*, void* userdata) {
    // Held until the new source is known to be a monitor.
    static_cast<RecordSession*>(userdata)->Confirm();
  }

  static void OnRead(pa_stream* stream, size_t, void* userdata) {
    auto* self = static_cast<RecordSession*>(userdata);
    const auto now = RecordedBlockQueue::Clock::now();
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      if (self->confirmed_) self->Take(static_cast<const float*>(data), bytes / sizeof(float), now);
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

  // Opens the default sink's monitor again after a short pause (a stream
  // the server ended without a change of sinks).
  void RetrySoon() {
    if (retry_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(link_->mainloop());
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), kRetryUs);
    retry_ = api->time_new(api, &when, &RecordSession::OnRetry, this);
  }

  static void OnRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*,
                      void* userdata) {
    auto* self = static_cast<RecordSession*>(userdata);
    api->time_free(event);
    self->retry_ = nullptr;
    if (self->stream_ || !self->watch_) return;
    const DefaultSinkWatch::Sink& sink = self->watch_->default_sink();
    // No default, or the default has just gone: the watch reports the next.
    if (sink.name.empty() || sink.index == PA_INVALID_INDEX) return;
    self->target_ = sink;
    self->OpenStream();
  }

  void Settle() {
    settled_ = true;
    link_->Signal();
  }

  static constexpr pa_usec_t kRetryUs = 300 * PA_USEC_PER_MSEC;

  std::unique_ptr<PulseLink> link_;
  const std::shared_ptr<RecordedBlockQueue> queue_;
  std::unique_ptr<DefaultSinkWatch> watch_;
  // The sink whose monitor is recorded (or being opened); no name: none.
  DefaultSinkWatch::Sink target_;
  pa_stream* stream_ = nullptr;
  // The server has said that the stream's source is a sink's monitor.
  bool confirmed_ = false;
  pa_operation* confirming_ = nullptr;
  pa_time_event* retry_ = nullptr;
  bool refusal_logged_ = false;
  // Recording (or nothing to record) for the first time.
  bool settled_ = false;
  std::vector<float> pending_;  // the fragment being filled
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
