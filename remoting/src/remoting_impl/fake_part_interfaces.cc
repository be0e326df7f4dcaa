#include "remoting/src/remoting_impl/fake_part_interfaces.h"

namespace remoting::testing {

// ---- FakeVideoCapture

FakeVideoCapture::FakeVideoCapture(int32_t width, int32_t height)
    : image_(video_buffers::PixelBufferRef::Adopt(
          video_buffers::PixelBuffer::Create(width, height, video_buffers::PixelFormat::kNV12))) {}

void FakeVideoCapture::SetMaxFpsDuration(uint64_t duration_ms) {
  // The duration is stored before the count goes up, so a test that waits for the count then reads
  // this duration or a later one.
  max_fps_duration_ = duration_ms;
  ++max_fps_calls_;
}

uint8_t FakeVideoCapture::Capture(video_buffers::PixelBuffer** image) {
  // Counts failed captures as well as those that hand out the picture.
  ++captures_;
  uint8_t status = kCaptureOk;
  {
    std::lock_guard<std::mutex> lock(statuses_lock_);
    // Each call uses up one scripted status; an empty script means kCaptureOk. A failing status
    // followed by kCaptureOk gives null, then the picture, then the picture from there on.
    if (!statuses_.empty()) {
      status = statuses_.front();
      statuses_.pop_front();
    }
  }
  *image = status == kCaptureOk ? image_.get() : nullptr;
  return status;
}

void FakeVideoCapture::SetAudioCallback(AudioCallback callback) {
  // Waits for a callback that PushAudioRaw is running, so the old one is no longer in use once
  // this returns. Clearing with an empty callback counts as an install too.
  std::lock_guard<std::mutex> lock(audio_lock_);
  audio_callback_ = std::move(callback);
  ++audio_installs_;
}

void FakeVideoCapture::Release() { ++releases_; }

void FakeVideoCapture::SetStatuses(std::deque<uint8_t> statuses) {
  std::lock_guard<std::mutex> lock(statuses_lock_);
  // Replaces what is left of an earlier script instead of adding to it.
  statuses_ = std::move(statuses);
}

void FakeVideoCapture::PushAudio(const std::vector<std::vector<float>>& planes,
                                 uint32_t sample_rate) {
  // Lays the channels one after another, not interleaved: {{1, 2}, {3, 4}} becomes 1, 2, 3, 4 with
  // two channels of two samples. The length comes from the first plane, which is why the planes
  // must be equally long. With no planes the callback still runs, with zero bytes.
  std::vector<float> data;
  for (const auto& plane : planes) data.insert(data.end(), plane.begin(), plane.end());
  const AudioCallbackInfo info{sample_rate, static_cast<uint32_t>(planes.size()), 32,
                               static_cast<uint32_t>(planes.empty() ? 0 : planes[0].size())};
  PushAudioRaw(data.data(), data.size() * sizeof(float), info);
}

void FakeVideoCapture::PushAudioRaw(const void* data, size_t byte_count,
                                    const AudioCallbackInfo& info) {
  // Held during the call, so the callback must not call SetAudioCallback or the audio getters: the
  // mutex is not recursive.
  std::lock_guard<std::mutex> lock(audio_lock_);
  if (audio_callback_) audio_callback_(data, byte_count, info);
}

bool FakeVideoCapture::audio_callback_installed() const {
  std::lock_guard<std::mutex> lock(audio_lock_);
  return static_cast<bool>(audio_callback_);
}

int FakeVideoCapture::audio_callback_installs() const {
  std::lock_guard<std::mutex> lock(audio_lock_);
  return audio_installs_;
}

// ---- FakeCursorVisibilityObserver

void FakeCursorVisibilityObserver::OnCursorVisibilityChanged(bool visible) {
  std::lock_guard<std::mutex> lock(lock_);
  // Repeated values are kept, so a test can tell one report from two equal ones.
  reports_.push_back(visible);
}

std::vector<bool> FakeCursorVisibilityObserver::reports() const {
  std::lock_guard<std::mutex> lock(lock_);
  return reports_;
}

void FakeCursorVisibilityObserver::OnCapturedDisplayChanged(
    const std::optional<DisplayRect>& rect) {
  std::lock_guard<std::mutex> lock(lock_);
  // An empty rect is recorded as an entry of its own.
  display_reports_.push_back(rect);
}

std::vector<std::optional<DisplayRect>> FakeCursorVisibilityObserver::display_reports() const {
  std::lock_guard<std::mutex> lock(lock_);
  return display_reports_;
}

// ---- FakeMouseInjector

void FakeMouseInjector::OnMessage(const remoting_proto::ControlMessage& message) {
  std::lock_guard<std::mutex> lock(lock_);
  // Stores a copy, since the message lives only for the duration of the call.
  messages_.push_back(message);
}

void FakeMouseInjector::SetCapturedDisplay(const std::optional<DisplayRect>& rect) {
  std::lock_guard<std::mutex> lock(lock_);
  display_reports_.push_back({rect, std::this_thread::get_id()});
}

std::vector<FakeMouseInjector::DisplayReport> FakeMouseInjector::display_reports() const {
  std::lock_guard<std::mutex> lock(lock_);
  return display_reports_;
}

void FakeMouseInjector::ReleaseHeld() {
  // Counted before the callback runs, so the callback already sees this release in releases().
  ++releases_;
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A copy, so that replacing the callback meanwhile cannot destroy the one being run.
    callback = on_release_held_;
  }
  if (callback) callback();
}

void FakeMouseInjector::set_on_release_held(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(lock_);
  on_release_held_ = std::move(callback);
}

std::vector<remoting_proto::ControlMessage> FakeMouseInjector::Messages() const {
  std::lock_guard<std::mutex> lock(lock_);
  return messages_;
}

void FakeKeyboardInjector::OnMessage(const remoting_proto::ControlMessage& message) {
  std::lock_guard<std::mutex> lock(lock_);
  messages_.push_back(message);
}

void FakeKeyboardInjector::ReleaseHeld() {
  // Same order as for the mouse: count first, then the callback outside the lock.
  ++releases_;
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(lock_);
    callback = on_release_held_;
  }
  if (callback) callback();
}

void FakeKeyboardInjector::set_on_release_held(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(lock_);
  on_release_held_ = std::move(callback);
}

std::vector<remoting_proto::ControlMessage> FakeKeyboardInjector::Messages() const {
  std::lock_guard<std::mutex> lock(lock_);
  return messages_;
}

// Keeps no record: without a callback the target is dropped, so set one before the launch.
void FakeAppLauncher::Launch(const std::string& launch_target) {
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard<std::mutex> lock(lock_);
    callback = on_launch_;
  }
  if (callback) callback(launch_target);
}

void FakeAppLauncher::set_on_launch(std::function<void(const std::string&)> callback) {
  std::lock_guard<std::mutex> lock(lock_);
  on_launch_ = std::move(callback);
}

void FakeCursorCapture::RequestCursorCapture() {
  // Counts requests, not changes: asking while already captured still adds one.
  ++requests_;
  set_captured(true);
}

void FakeCursorCapture::ReleaseCursorCapture() {
  ++releases_;
  set_captured(false);
}

void FakeClipboardHandler::OnDataChannelMessage(const remoting_proto::ClipboardMessage& message) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Stored before the report, so a callback finds the text in texts(). The lock has to be
    // released first, because Report takes it again.
    texts_.push_back(message.data());
  }
  Report("clipboard " + message.data());
}

std::vector<std::string> FakeClipboardHandler::texts() const {
  std::lock_guard<std::mutex> lock(lock_);
  return texts_;
}

void FakeClipboardHandler::OnDataChannelChunkMessage(
    const remoting_proto::ClipboardChunkMessage& chunk) {
  // Only the id is passed on; chunks do not appear in texts().
  Report("clipboard chunk " + chunk.id());
}

void FakeClipboardHandler::set_on_received(std::function<void(const std::string&)> callback) {
  std::lock_guard<std::mutex> lock(lock_);
  on_received_ = std::move(callback);
}

void FakeClipboardHandler::Report(const std::string& line) {
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard<std::mutex> lock(lock_);
    callback = on_received_;
  }
  if (callback) callback(line);
}

}  // namespace remoting::testing
