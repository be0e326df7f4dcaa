/*
 * Keeps the local clipboard and the peer's in step by comparing change counts. A repeating task on
 * its own queue runs PollClipboards, which passes new local contents to the base class for
 * sending. In the other direction OnDataChannelMessage checks a content, writes it and moves
 * last_change_count_ past that write. Both sides touch the count under change_count_lock_, which
 * is how the poll tells a local copy from the handler's own write.
 */
#include "remoting/src/remoting_impl/clipboard_handlers/clipboard_handler_osx.h"

#include <spdlog/spdlog.h>

#include "api/units/time_delta.h"
#include "remoting/src/remoting_impl/webrtc/time_shared_task_queues.h"
#include "rtc_base/event.h"

namespace remoting {
namespace {

// The length in UTF-16 code units of valid UTF-8 text.
size_t Utf16Length(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    // Continuation bytes add nothing; a lead byte from 0xF0 up stands for a surrogate pair. E2 82
    // AC gives 1 unit, F0 9F 98 80 gives 2.
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool IsValidUtf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The lead byte and its `extra` followers must all fit in the n - i bytes left: a lone C3 at
    // the end has 1 left and needs 2.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const unsigned char cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values beyond Unicode.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // C0 80, for example, decodes to 0, which is below the 0x80 a two-byte form must reach.
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool Has(const std::vector<window_x11::PasteboardType>& types, window_x11::PasteboardType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

ClipboardHandlerOSX::ClipboardHandlerOSX() : ClipboardHandlerOSX(window_x11::Pasteboard::General()) {}

ClipboardHandlerOSX::ClipboardHandlerOSX(std::shared_ptr<window_x11::Pasteboard> pasteboard)
    : platform_(std::make_unique<Platform>()) {
  platform_->pasteboard = std::move(pasteboard);
  // Taken before the poll starts, so what the clipboard already holds counts as dealt with.
  last_change_count_ = platform_->pasteboard->ChangeCount();
  platform_->queue = CreateTimeSharedTaskQueueFactory()->CreateTaskQueue(
      "clipboard.poll.queue", webrtc::TaskQueueFactory::Priority::NORMAL);
  // The repeating task has to be started on the queue it runs on. The wait keeps `started` alive
  // for the posted lambda and makes sure the timer is set before the constructor returns.
  rtc::Event started;
  platform_->queue->PostTask([this, &started] {
    platform_->timer = webrtc::RepeatingTaskHandle::Start(platform_->queue.get(), [this] {
      PollClipboards();
      return webrtc::TimeDelta::Millis(kPollIntervalMs);
    });
    started.Set();
  });
  started.Wait(rtc::Event::kForever);
}

ClipboardHandlerOSX::~ClipboardHandlerOSX() {
  // Stopped on its own queue, after a poll that is running; deleting the
  // queue then joins it.
  rtc::Event stopped;
  platform_->queue->PostTask([this, &stopped] {
    platform_->timer.Stop();
    stopped.Set();
  });
  stopped.Wait(rtc::Event::kForever);
  platform_->queue.reset();
  platform_.reset();
}

void ClipboardHandlerOSX::PollClipboards() {
  window_x11::Pasteboard& pasteboard = *platform_->pasteboard;
  // Comes before the early returns, so incomplete series time out even when nothing is copied
  // locally.
  DropStaleChunkBuffers();
  // A change made while the channel is still opening waits for it: WebRTC
  // would drop it silently and it would never be sent again.
  if (ChannelPending()) return;
  {
    std::lock_guard<std::mutex> guard(change_count_lock_);
    const int64_t count = pasteboard.ChangeCount();
    if (count <= last_change_count_) return;
    // Advanced before the contents are read: a copy made during the reading raises the count again
    // and is left to the next poll. The lock ends here, so sending does not hold up a received
    // write.
    last_change_count_ = count;
  }
  const auto types = pasteboard.Types();
  if (Has(types, window_x11::PasteboardType::kString)) {
    if (auto text = pasteboard.StringForType(window_x11::PasteboardType::kString)) {
      spdlog::info("Sending clipboard text: {}", Utf16Length(*text));
      SendClipboardData(reinterpret_cast<const uint8_t*>(text->data()), text->size(),
                        remoting_proto::kText);
    }
  }
  if (Has(types, window_x11::PasteboardType::kPNG)) {
    if (auto png = pasteboard.DataForType(window_x11::PasteboardType::kPNG)) {
      spdlog::info("Sending clipboard PNG image: {}", png->size());
      SendClipboardData(reinterpret_cast<const uint8_t*>(png->data()), png->size(),
                        remoting_proto::kPNG);
    }
  }
}

void ClipboardHandlerOSX::OnDataChannelMessage(const remoting_proto::ClipboardMessage& message) {
  window_x11::Pasteboard& pasteboard = *platform_->pasteboard;
  switch (message.type()) {
    case remoting_proto::kPNG: {
      // Decoded before the clipboard is emptied, so bytes that are no PNG leave it as it was.
      auto image = window_x11::PasteboardImage::FromPNGData(message.data());
      if (!image) {
        spdlog::error("Received clipboard image is not a PNG image");
        return;
      }
      // Held across clearing and writing, so the poll cannot read a count from between the two. If
      // clearing returns 8 and the write succeeds, 9 is stored, and a poll that reads 9 sends
      // nothing.
      std::lock_guard<std::mutex> guard(change_count_lock_);
      last_change_count_ = pasteboard.ClearContents();
      if (pasteboard.WriteImage(*image)) ++last_change_count_;
      return;
    }
    case remoting_proto::kText: {
      if (message.data().empty()) return;
      const std::string& data = message.data();
      // Cuts at the first zero byte: "ab\0cd" becomes "ab". Without one, find returns npos and the
      // whole text is kept.
      const std::string text = data.substr(0, data.find('\0'));
      // Checked before the clipboard is emptied, so that bad text leaves it
      // as it was.
      if (!IsValidUtf8(text)) {
        spdlog::error("Received clipboard text is not UTF-8");
        return;
      }
      // Same locking and counting as for an image.
      std::lock_guard<std::mutex> guard(change_count_lock_);
      last_change_count_ = pasteboard.ClearContents();
      if (pasteboard.SetString(text)) ++last_change_count_;
      return;
    }
    default:
      spdlog::error("Unsupported clipboard type received: {}", static_cast<int>(message.type()));
      return;
  }
}

}  // namespace remoting
