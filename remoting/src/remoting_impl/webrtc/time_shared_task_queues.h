// WebRTC's task queues on time-shared threads. Its own factory asks for a
// real-time policy for every queue (first in first out, 49 for a normal
// queue, 97 and 98 for the high ones), which the kernel grants wherever the
// process may have real-time threads (run as root, or a user with a
// real-time limit). Then the encoder's queue and the dozens of encoder
// threads it starts, which compute flat out on a busy picture, hold the
// cores from everything time-shared: the network and worker threads that
// carry the sound and the input, the X server, the sound server. Here every
// queue runs as an ordinary thread, as it does for a user without real-time
// rights; the sound devices' own threads still ask for real time
// (pulseaudio::RaiseToAudioPriority), as they block between buffers.
#pragma once

#include <memory>

#include "api/task_queue/task_queue_factory.h"

namespace remoting {

std::unique_ptr<webrtc::TaskQueueFactory> CreateTimeSharedTaskQueueFactory();

}  // namespace remoting
