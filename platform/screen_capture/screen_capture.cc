/*
 * Holds the parts that capture backings share: a serial task queue, the process-wide choice of
 * backend, display callbacks and audio factory, and the base class of streams. A backing hands
 * pictures and sound to StreamBase, which checks that the stream runs and has an output, then
 * posts a task to that output's queue; the output is called on the queue's thread. Each global has
 * its own mutex. StreamBase's lock_ guards its running flag, outputs and producer, and is released
 * before threads are started or stopped.
 */
#include <pthread.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "platform/screen_capture/audio_producer.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/screen_capture/stream_base.h"

namespace screen_capture {

// ---- DispatchQueue

struct DispatchQueue::State {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  size_t running = 0;
  bool stop = false;
  std::thread thread;
};

DispatchQueue::DispatchQueue(std::string label)
    : label_(std::move(label)), state_(std::make_shared<State>()) {
  State* s = state_.get();
  s->thread = std::thread([s, name = label_] {
    // Thread names are limited to 15 characters; keep the distinctive end.
    const std::string short_name = name.size() > 15 ? name.substr(name.size() - 15) : name;
    pthread_setname_np(pthread_self(), short_name.c_str());
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
      s->wake.wait(lock, [s] { return s->stop || !s->tasks.empty(); });
      // Stop alone does not end the loop: tasks still queued run first, and the thread leaves once
      // none are left.
      if (s->tasks.empty()) return;
      auto task = std::move(s->tasks.front());
      s->tasks.pop_front();
      s->running = 1;
      // The task runs unlocked so that it can call Async or Pending on its own queue.
      lock.unlock();
      task();
      lock.lock();
      s->running = 0;
    }
  });
}

// Blocks until the remaining tasks have run. It must not be called from one of them, as the thread
// would then join itself.
DispatchQueue::~DispatchQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
}

void DispatchQueue::Async(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

// Includes the task now running, so a slow output counts as pending even when nothing waits behind
// it.
size_t DispatchQueue::Pending() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->tasks.size() + state_->running;
}

// ---- Backing choice

namespace {

std::mutex g_backend_lock;
std::shared_ptr<CaptureBackend> g_backend;

std::shared_ptr<CaptureBackend> Backend() {
  std::lock_guard<std::mutex> lock(g_backend_lock);
  // Created on first use, and again after SetCaptureBackend was given null. Callers get a shared
  // pointer, so a backend replaced during a call lives until that call ends.
  if (!g_backend) g_backend = CreateX11CaptureBackend();
  return g_backend;
}

std::mutex g_reconfiguration_lock;
std::map<int, DisplayReconfigurationCallback> g_reconfiguration_callbacks;
int g_next_reconfiguration_id = 1;

std::mutex g_audio_lock;
AudioProducerFactory g_audio_factory;

}  // namespace

void SetCaptureBackend(std::shared_ptr<CaptureBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backend_lock);
  g_backend = std::move(backend);
}

void GetShareableContent(ShareableContentHandler handler) {
  Backend()->GetShareableContent(std::move(handler));
}

std::unique_ptr<Stream> CreateStream(const ContentFilter& filter,
                                     const StreamConfiguration& config) {
  return Backend()->CreateStream(filter, config);
}

int RegisterDisplayReconfigurationCallback(DisplayReconfigurationCallback callback) {
  std::lock_guard<std::mutex> lock(g_reconfiguration_lock);
  const int id = g_next_reconfiguration_id++;
  g_reconfiguration_callbacks.emplace(id, std::move(callback));
  return id;
}

void RemoveDisplayReconfigurationCallback(int id) {
  std::lock_guard<std::mutex> lock(g_reconfiguration_lock);
  g_reconfiguration_callbacks.erase(id);
}

void NotifyDisplayReconfiguration(uint32_t display_id, uint32_t flags) {
  // Called under the lock so that a callback never runs after its removal.
  std::lock_guard<std::mutex> lock(g_reconfiguration_lock);
  // The mutex is not recursive, so a callback must not register, remove or notify from here.
  for (auto& [id, callback] : g_reconfiguration_callbacks) callback(display_id, flags);
}

void SetAudioProducerFactory(AudioProducerFactory factory) {
  std::lock_guard<std::mutex> lock(g_audio_lock);
  g_audio_factory = std::move(factory);
}

std::unique_ptr<AudioProducer> CreateAudioProducer() {
  std::lock_guard<std::mutex> lock(g_audio_lock);
  return g_audio_factory ? g_audio_factory() : nullptr;
}

// ---- StreamBase

StreamBase::~StreamBase() = default;

// Takes one output per type, at index 0 for the screen and 1 for sound, and refuses a second. Only
// pointers are kept, so output and queue must outlive the deliveries.
bool StreamBase::AddStreamOutput(StreamOutput* output, OutputType type, DispatchQueue* queue) {
  const int index = static_cast<int>(type);
  if (index < 0 || index > 1 || !output || !queue) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (outputs_[index].output) return false;
  outputs_[index] = {output, queue};
  return true;
}

void StreamBase::StartCapture(CompletionHandler handler) {
  std::optional<Error> error;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (running_) error = Error{"Stream", -1, "stream already running"};
  }
  // Called without lock_, because the backing's thread may already be delivering and needs it.
  // Pictures that arrive before running_ is set below are dropped.
  if (!error) error = StartVideo();
  if (!error) {
    std::lock_guard<std::mutex> lock(lock_);
    running_ = true;
  }
  if (!error && config_.captures_audio) {
    auto producer = CreateAudioProducer();
    AudioFormatRequest format{config_.sample_rate, config_.channel_count,
                              config_.excludes_current_process_audio};
    // Sound is optional: without a producer, or when its start fails, the capture goes on and the
    // handler still gets no error.
    if (producer && producer->Start(format, [this](const AudioBuffer& b) { DeliverAudio(b); })) {
      std::lock_guard<std::mutex> lock(lock_);
      audio_producer_ = std::move(producer);
    }
  }
  // Completions run off the caller's thread, as the caller may hold locks.
  completions_.Async([handler = std::move(handler), error] {
    if (handler) handler(error);
  });
}

// The state is taken under the lock but the stopping happens outside it: both stops may wait for a
// thread that is itself waiting for lock_ in a Deliver call. Clearing running_ first makes such a
// call return without queuing anything. A repeated Stop finds no producer and no running stream,
// and does nothing.
void StreamBase::Stop() {
  std::unique_ptr<AudioProducer> producer;
  bool was_running;
  {
    std::lock_guard<std::mutex> lock(lock_);
    was_running = running_;
    running_ = false;
    producer = std::move(audio_producer_);
  }
  if (producer) producer->Stop();
  if (was_running) StopVideo();
}

void StreamBase::StopCapture(CompletionHandler handler) {
  Stop();
  completions_.Async([handler = std::move(handler)] {
    if (handler) handler(std::nullopt);
  });
}

// For the destructors of derived classes: StopVideo is virtual, and by the time ~StreamBase runs
// the override is gone.
void StreamBase::StopForDestruction() { Stop(); }

void StreamBase::DeliverScreen(video_buffers::PixelBufferRef image, bool cursor_visible,
                               SampleBuffer::Time presentation_time,
                               std::optional<ScreenRect> screen_rect) {
  std::lock_guard<std::mutex> lock(lock_);
  const Output& out = outputs_[0];
  // A slow output loses the newest pictures instead of building up a backlog that holds on to
  // their buffers. Sound has no such limit, as a dropped block would be heard as a gap.
  if (!running_ || !out.output || out.queue->Pending() >= kMaxPendingScreenSamples) return;
  // The task uses this stream and its output, and may still run after Stop, so both have to exist
  // until the queue has worked it off.
  out.queue->Async([this, output = out.output, image = std::move(image), cursor_visible,
                    presentation_time, screen_rect] {
    output->DidOutputSampleBuffer(
        this, SampleBuffer::Screen(image, cursor_visible, presentation_time, screen_rect),
        OutputType::kScreen);
  });
}

void StreamBase::DeliverAudio(const AudioBuffer& buffer) {
  std::lock_guard<std::mutex> lock(lock_);
  const Output& out = outputs_[1];
  if (!running_ || !out.output) return;
  // The producer's memory is valid only during this call, so the bytes are copied now; sharing
  // them keeps copies of the task cheap.
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  if (buffer.data && buffer.byte_length) {
    const auto* p = static_cast<const uint8_t*>(buffer.data);
    bytes->assign(p, p + buffer.byte_length);
  }
  out.queue->Async([this, output = out.output, bytes, buffer] {
    AudioBuffer copy = buffer;
    // Points the description at the copied bytes. A null pointer stays null with its length
    // unchanged, so the output can still recognise a block that cannot be read.
    if (copy.data) copy.data = bytes->data();
    output->DidOutputSampleBuffer(this, SampleBuffer::Audio(copy), OutputType::kAudio);
  });
}

}  // namespace screen_capture
