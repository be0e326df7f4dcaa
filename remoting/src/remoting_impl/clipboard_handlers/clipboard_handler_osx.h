// Watches the local clipboard and writes what the peer sends to it.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "api/task_queue/task_queue_base.h"
#include "platform/window_x11/pasteboard.h"
#include "remoting/src/remoting_impl/part_interfaces.h"
#include "rtc_base/task_utils/repeating_task.h"

namespace remoting {

// Polls the clipboard every 250 ms on the queue "clipboard.poll.queue" from
// construction to destruction and sends each new text or PNG content
// (text first); received contents are written so that the next poll does
// not send them back.
// On Linux: the X11 CLIPBOARD selection via platform/window_x11.
class ClipboardHandlerOSX : public ClipboardHandlerBase {
 public:
  static constexpr int kPollIntervalMs = 250;

  // The desktop's clipboard.
  ClipboardHandlerOSX();
  // Tests pass their own clipboard.
  explicit ClipboardHandlerOSX(std::shared_ptr<window_x11::Pasteboard> pasteboard);
  // Stops polling, waiting for a poll that is running.
  ~ClipboardHandlerOSX() override;

  // Signaling thread.
  void OnDataChannelMessage(const remoting_proto::ClipboardMessage& message) override;
  // Nothing to do on this platform.
  void HandleInputMessage(const WindowMessage& message) override {}

 private:
  // Poll queue.
  void PollClipboards();

  // The platform record.
  struct Platform {
    std::shared_ptr<window_x11::Pasteboard> pasteboard;
    std::unique_ptr<webrtc::TaskQueueBase, webrtc::TaskQueueDeleter> queue;
    webrtc::RepeatingTaskHandle timer;
  };
  std::unique_ptr<Platform> platform_;

  // The change count already dealt with; read and advanced by the poll and
  // by writes of received contents, under the lock so that a poll never
  // moves it back past a write.
  std::mutex change_count_lock_;
  int64_t last_change_count_ = 0;
};

}  // namespace remoting
