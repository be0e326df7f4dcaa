#include "platform/pulseaudio/pulse_link_linux.h"

namespace pulseaudio {

namespace {
constexpr char kClientName[] = "Velmora";

void OnContextState(pa_context*, void* userdata) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0);
}
}  // namespace

std::unique_ptr<PulseLink> PulseLink::Connect(std::string* error) {
  std::unique_ptr<PulseLink> link(new PulseLink);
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
  pa_context_set_state_callback(link->context_, OnContextState, link->mainloop_);
  if (pa_context_connect(link->context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    if (error) *error = pa_strerror(pa_context_errno(link->context_));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(link->mainloop_) < 0) {
    if (error) *error = "main loop did not start";
    return nullptr;
  }
  Lock lock(*link);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(link->context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      if (error) *error = link->LastError();
      return nullptr;
    }
    link->Wait();
  }
  return link;
}

PulseLink::~PulseLink() {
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

bool PulseLink::WaitUntilReady(pa_stream* stream, std::string* error) const {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY) return true;
    if (!PA_STREAM_IS_GOOD(state)) {
      if (error) *error = LastError();
      return false;
    }
    Wait();
  }
}

}  // namespace pulseaudio
