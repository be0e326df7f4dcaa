#include <pthread.h>
#include <sched.h>

#include "platform/pulseaudio/pulse_audio.h"

namespace pulseaudio {

void ServerWaitCancel::Cancel() {
  cancelled_ = true;
  std::lock_guard<std::mutex> guard(lock_);
  if (wake_) wake_();
}

void ServerWaitCancel::SetWaker(std::function<void()> wake) {
  std::lock_guard<std::mutex> guard(lock_);
  wake_ = std::move(wake);
}

bool RaiseToAudioPriority() {
  // The level WebRTC gives its own audio device threads, where real-time
  // threads are allowed; the media task queues and the encoder threads they
  // start stay time-shared. The thread blocks on the server between
  // buffers.
  sched_param param{};
  param.sched_priority = sched_get_priority_max(SCHED_FIFO) - 1;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace pulseaudio
