#include "platform/pulseaudio/pulse_link_linux.h"

#include <sched.h>

namespace pulseaudio {

namespace {
constexpr char kClientName[] = "Velmora";
// A server that accepts the connection but never answers (a stopped one)
// must not hold up the stream's thread, and with it the end of the session.
constexpr pa_usec_t kAnswerTimeoutUs = 5 * PA_USEC_PER_SEC;
constexpr char kNoAnswer[] = "the sound server does not answer";
constexpr char kCancelled[] = "stopped while waiting for the sound server";

// Signals the waiters once the time is up (main-loop lock held).
class Deadline {
 public:
  explicit Deadline(pa_threaded_mainloop* mainloop)
      : mainloop_(mainloop), api_(pa_threaded_mainloop_get_api(mainloop)) {
    timeval when;
    pa_timeval_add(pa_gettimeofday(&when), kAnswerTimeoutUs);
    event_ = api_->time_new(api_, &when, &Deadline::OnTime, this);
  }
  ~Deadline() {
    if (event_) api_->time_free(event_);
  }
  bool passed() const { return passed_; }

 private:
  static void OnTime(pa_mainloop_api*, pa_time_event*, const timeval*, void* userdata) {
    auto* self = static_cast<Deadline*>(userdata);
    self->passed_ = true;
    pa_threaded_mainloop_signal(self->mainloop_, 0);
  }

  pa_threaded_mainloop* mainloop_;
  pa_mainloop_api* api_;
  pa_time_event* event_ = nullptr;
  bool passed_ = false;
};
bool CallerRunsRealtime() {
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

}  // namespace

void PulseLink::OnContextState(pa_context* context, void* userdata) {
  auto* self = static_cast<PulseLink*>(userdata);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && self->on_lost_) {
    // Once: a failed connection stays failed.
    const auto on_lost = std::move(self->on_lost_);
    self->on_lost_ = nullptr;
    on_lost(self->LastError());
  }
  pa_threaded_mainloop_signal(self->mainloop_, 0);
}

std::unique_ptr<PulseLink> PulseLink::Connect(std::string* error,
                                             std::shared_ptr<ServerWaitCancel> cancel) {
  std::unique_ptr<PulseLink> link(new PulseLink);
  link->cancel_ = std::move(cancel);
  link->mainloop_ = pa_threaded_mainloop_new();
  if (!link->mainloop_) {
    if (error) *error = "no main loop";
    return nullptr;
  }
  link->context_ =
      pa_context_new(pa_threaded_mainloop_get_api(link->mainloop_), kClientName);
  if (!link->context_) {
    if (error) *error = "no context";
    return nullptr;
  }
  pa_context_set_state_callback(link->context_, &PulseLink::OnContextState, link.get());
  if (pa_context_connect(link->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    if (error) *error = pa_strerror(pa_context_errno(link->context_));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(link->mainloop_) < 0) {
    if (error) *error = "main loop did not start";
    return nullptr;
  }
  // The loop's thread carries the stream's sound: a real-time caller's
  // thread inherits its priority, but not one that RealtimeKit gave (which
  // children never inherit); it asks for its own.
  if (CallerRunsRealtime()) {
    pa_threaded_mainloop_once_unlocked(
        link->mainloop_, [](pa_threaded_mainloop*, void*) { RaiseToAudioPriority(); }, nullptr);
  }
  if (link->cancel_) {
    pa_threaded_mainloop* mainloop = link->mainloop_;
    link->cancel_->SetWaker([mainloop] {
      pa_threaded_mainloop_lock(mainloop);
      pa_threaded_mainloop_signal(mainloop, 0);
      pa_threaded_mainloop_unlock(mainloop);
    });
  }
  Lock lock(*link);
  Deadline deadline(link->mainloop_);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(link->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      if (error) *error = link->LastError();
      return nullptr;
    }
    if (link->cancelled()) {
      if (error) *error = kCancelled;
      return nullptr;
    }
    if (deadline.passed()) {
      if (error) *error = kNoAnswer;
      return nullptr;
    }
    link->Wait();
  }
  return link;
}

PulseLink::~PulseLink() {
  // Before the loop goes: a cancel from now on has nothing to wake.
  if (cancel_) cancel_->SetWaker({});
  if (context_) {
    {
      // The loop may not run yet (a failed start); locking is harmless then.
      pa_threaded_mainloop_lock(mainloop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      pa_threaded_mainloop_unlock(mainloop_);
    }
  }
  if (mainloop_) {
    pa_threaded_mainloop_stop(mainloop_);
    pa_threaded_mainloop_free(mainloop_);
  }
}

std::string PulseLink::LastError() const { return pa_strerror(pa_context_errno(context_)); }

bool PulseLink::WaitUntil(const std::function<bool()>& done, std::string* error) const {
  Deadline deadline(mainloop_);
  for (;;) {
    if (done()) return true;
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      if (error) *error = LastError();
      return false;
    }
    if (cancelled()) {
      if (error) *error = kCancelled;
      return false;
    }
    if (deadline.passed()) {
      if (error) *error = kNoAnswer;
      return false;
    }
    Wait();
  }
}

bool PulseLink::WaitUntilReady(pa_stream* stream, std::string* error) const {
  bool failed = false;
  const bool done = WaitUntil(
      [&] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        failed = !PA_STREAM_IS_GOOD(state);
        return failed || state == PA_STREAM_READY;
      },
      error);
  if (done && failed && error) *error = LastError();
  return done && !failed;
}

}  // namespace pulseaudio
