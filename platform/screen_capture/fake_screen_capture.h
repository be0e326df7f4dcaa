// The fake capture for tests: while a FakeCapture lives it serves every
// GetShareableContent and CreateStream. Requests for the shareable content
// follow a script of results; streams deliver synthetic NV12 pictures
// carrying their frame number (frame_code.h), numbered from 1, and, when
// they capture audio, a 440 Hz sine as planar float sound in 10 ms buffers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/screen_capture/screen_capture.h"

namespace screen_capture {

class FakeCapture {
 public:
  enum class Content {
    kDisplay,    // one display of the configured size
    kNoDisplay,  // content with an empty display list
    kDeclined,   // the user-declined error
    kError,      // another error
    kNoAnswer,   // the handler never runs
  };
  struct AudioFormat {
    uint32_t format_flags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsNonInterleaved;
    uint32_t bits_per_channel = 32;
    bool empty_block = false;  // samples without a data block
    bool unreadable = false;   // a data block whose data cannot be read
  };

  FakeCapture();
  ~FakeCapture();
  FakeCapture(const FakeCapture&) = delete;
  FakeCapture& operator=(const FakeCapture&) = delete;

  // One result per request; once the script is empty, kDisplay.
  void PushContent(Content content);
  void SetDisplaySize(int32_t width, int32_t height);
  // The next stream start fails with this error.
  void FailNextStart(Error error);
  // Time between pictures; zero delivers none (a still screen).
  void SetFrameInterval(std::chrono::milliseconds interval);
  void SetCursorVisible(bool visible);
  void SetAudioFormat(const AudioFormat& format);

  int content_requests() const;
  int streams_created() const;
  int streams_running() const;
  std::optional<StreamConfiguration> last_configuration() const;
  // Pictures delivered so far, by all streams.
  uint32_t frames_delivered() const;

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace screen_capture
