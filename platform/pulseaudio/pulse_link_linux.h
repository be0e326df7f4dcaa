// One connection to the PulseAudio server on its own threaded main loop,
// shared by the recorder and the playback stream (Linux only; the sound
// layer's own files include it).
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/pulseaudio/pulse_audio.h"

namespace pulseaudio {

class PulseLink {
 public:
  // Connects to the server that PULSE_SERVER (or the client configuration)
  // names and waits until the context is ready. Null, with the server's
  // reason in `error`, when it is not, when it has not answered in 5 s, or
  // once `cancel` (when given) is cancelled; that also ends every later
  // wait of the link.
  static std::unique_ptr<PulseLink> Connect(std::string* error,
                                            std::shared_ptr<ServerWaitCancel> cancel = nullptr);
  ~PulseLink();
  PulseLink(const PulseLink&) = delete;
  PulseLink& operator=(const PulseLink&) = delete;

  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  pa_context* context() const { return context_; }
  // The text of the context's last error (main-loop lock held).
  std::string LastError() const;

  // Holds the main-loop lock for a scope (not on the main-loop thread).
  class Lock {
   public:
    explicit Lock(const PulseLink& link) : mainloop_(link.mainloop_) {
      pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() { pa_threaded_mainloop_unlock(mainloop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };
  // Waits for the next signal from a callback or a cancel (lock held).
  void Wait() const { pa_threaded_mainloop_wait(mainloop_); }
  // Whether the waits were cancelled; checked before each Wait.
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  // Wakes the waiters (from a callback, or with the lock held).
  void Signal() const { pa_threaded_mainloop_signal(mainloop_, 0); }

  // Waits (lock held) until `stream` is ready; false, with the reason, when
  // it failed instead, the server has not answered in 5 s or the waits were
  // cancelled.
  bool WaitUntilReady(pa_stream* stream, std::string* error) const;
  // Waits (lock held) until `done` holds, checked after each signal; false,
  // with the reason, when the connection fails first, the server has not
  // answered in 5 s or the waits were cancelled.
  bool WaitUntil(const std::function<bool()>& done, std::string* error) const;

  // Called (on the main loop's thread, lock held) with the reason once the
  // connection has failed: the server went away or broke it. Set it with
  // the lock held; an empty one clears it.
  void SetOnLost(std::function<void(const std::string& reason)> on_lost) {
    on_lost_ = std::move(on_lost);
  }

 private:
  PulseLink() = default;
  static void OnContextState(pa_context* context, void* userdata);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  std::shared_ptr<ServerWaitCancel> cancel_;
  std::function<void(const std::string& reason)> on_lost_;  // lock held
};

}  // namespace pulseaudio
