// The Wayland backing: one PipeWire consumer per backing, connected to the
// session's screen-cast node at the first look for content and kept while
// the backing lives, so that the newest picture is at hand for every stream
// (the compositor sends a picture only when the screen changed; a stream
// started later would otherwise wait for the next change). A stream grabs on
// demand: a request is answered at once when a picture came since the
// stream's last one (or the cursor showed or hid since), else at the next
// picture; each is converted straight from the mapped PipeWire buffer into a
// pooled NV12 buffer, scaled by libswscale when the stream's size differs.
#include "platform/screen_capture/screen_capture_wayland.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/pipewire/video_stream.h"
#include "platform/screen_capture/pixel_converter.h"
#include "platform/screen_capture/stream_base.h"
#include "platform/wayland/remote_desktop_session.h"

namespace screen_capture {
namespace {

constexpr char kErrorDomain[] = "WaylandCaptureErrorDomain";
constexpr uint32_t kDisplayId = 1;
// How long a look for content waits for the stream's first format.
constexpr std::chrono::seconds kFormatWait{5};

SourceLayout LayoutOf(pipewire::PixelLayout layout) {
  switch (layout) {
    case pipewire::PixelLayout::kRGBX:
      return SourceLayout::kRGBX;
    case pipewire::PixelLayout::kXBGR:
      return SourceLayout::kXBGR;
    case pipewire::PixelLayout::kXRGB:
      return SourceLayout::kXRGB;
    case pipewire::PixelLayout::kBGRX:
      break;
  }
  return SourceLayout::kBGRX;
}

// Looks for content for every Wayland backing. It outlives them all (it is
// never destroyed): a backing may end on it.
DispatchQueue& ContentQueue() {
  static DispatchQueue* const queue = new DispatchQueue("capture.content");
  return *queue;
}

class WaylandBackend;

class WaylandStream : public StreamBase {
 public:
  WaylandStream(const StreamConfiguration& config, std::shared_ptr<WaylandBackend> backend,
                int32_t width, int32_t height)
      : StreamBase(config), backend_(std::move(backend)), source_width_(width),
        source_height_(height) {}
  ~WaylandStream() override { StopForDestruction(); }

  bool GrabsOnDemand() const override { return true; }
  void RequestFrame() override;
  void CancelFrameRequest() override {
    std::lock_guard<std::mutex> lock(lock_);
    if (requested_) ++given_up_;
    requested_ = false;
  }

  // On the consumer's loop thread, while attached.
  void OnFrame(const pipewire::VideoFrame& frame, bool cursor_visible, const ScreenRect& rect);
  // True when a request waits (so the held picture should come again).
  bool OnCursorChanged();

 protected:
  std::optional<Error> StartVideo() override;
  void StopVideo() override;

 private:
  const std::shared_ptr<WaylandBackend> backend_;
  // The size of the display the stream was made for; pictures of another
  // size wait for the stream that the reconfiguration brings.
  const int32_t source_width_, source_height_;
  std::mutex lock_;
  bool requested_ = false;
  bool cursor_changed_ = false;
  uint64_t delivered_sequence_ = 0;
  std::optional<pipewire::PixelLayout> layout_;
  std::unique_ptr<PixelConverter> converter_;
  std::unique_ptr<video_buffers::PixelBufferPool> pool_;

  // What the stream passed on since the last log line (one every few
  // seconds): pictures, those it never passed on (a newer came before a
  // request), the encoder's buffers all taken, the conversion's time and how
  // long a request waited for its picture.
  using Clock = std::chrono::steady_clock;
  void CountAndLog(Clock::time_point now);
  Clock::time_point counted_since_ = Clock::now();
  Clock::time_point requested_at_{};
  uint64_t delivered_ = 0, unsent_ = 0, pool_empty_ = 0, given_up_ = 0;
  Clock::duration converting_{}, converting_max_{}, waiting_{};
};

class WaylandBackend : public CaptureBackend,
                       public pipewire::VideoSink,
                       public std::enable_shared_from_this<WaylandBackend> {
 public:
  explicit WaylandBackend(std::shared_ptr<wayland::RemoteDesktopSession> session)
      : session_(std::move(session)) {}
  ~WaylandBackend() override {
    // The consumer's thread ends before the state it calls into.
    std::unique_ptr<pipewire::VideoStream> consumer;
    {
      std::lock_guard<std::mutex> lock(lock_);
      consumer = std::move(consumer_);
      std::lock_guard<std::mutex> view(consumer_lock_);
      consumer_view_ = nullptr;
    }
    consumer.reset();
  }

  // The answers come on a queue of their own, which holds the backing
  // meanwhile (and so may be where its last owner lets go of it).
  void GetShareableContent(ShareableContentHandler handler) override {
    ContentQueue().Async([self = shared_from_this(), handler = std::move(handler)]() mutable {
      const std::optional<ScreenRect> rect = self->Display();
      self.reset();
      if (!rect) {
        // No display: content without displays.
        handler(ShareableContent{}, std::nullopt);
        return;
      }
      handler(ShareableContent{{screen_capture::Display{kDisplayId, rect->width, rect->height}}},
              std::nullopt);
    });
  }

  std::unique_ptr<Stream> CreateStream(const ContentFilter& filter,
                                       const StreamConfiguration& config) override {
    return std::make_unique<WaylandStream>(config, shared_from_this(), filter.display.width,
                                           filter.display.height);
  }

  // Streams attach while they run; no stream call comes after Detach.
  std::optional<std::string> Attach(WaylandStream* stream) {
    std::lock_guard<std::mutex> lock(lock_);
    if (ended_ || !consumer_) return std::string("The screen cast has ended");
    attached_ = stream;
    return std::nullopt;
  }
  void Detach(WaylandStream* stream) {
    std::lock_guard<std::mutex> lock(lock_);
    if (attached_ == stream) attached_ = nullptr;
  }
  void OfferNewest() {
    std::lock_guard<std::mutex> lock(consumer_lock_);
    if (consumer_view_) consumer_view_->OfferNewest();
  }

  // ---- pipewire::VideoSink, on the consumer's loop thread.
  void OnVideoSize(int32_t width, int32_t height) override {
    bool changed;
    {
      std::lock_guard<std::mutex> lock(lock_);
      changed = size_ && (size_->first != width || size_->second != height);
      size_ = std::make_pair(width, height);
      // Input places the pointer in the same pixels.
      session_->SetPictureSize(width, height);
    }
    size_known_.notify_all();
    if (changed) {
      spdlog::info("The screen cast changed to {}x{}", width, height);
      NotifyDisplayReconfiguration(kDisplayId, kDisplaySetModeFlag);
    }
  }
  void OnVideoFrame(const pipewire::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!attached_) return;
    attached_->OnFrame(frame, cursor_visible_, RectOf(frame.width, frame.height));
  }
  void OnCursor(const pipewire::CursorState& cursor) override {
    bool offer = false;
    {
      std::lock_guard<std::mutex> lock(lock_);
      cursor_visible_ = cursor.visible;
      if (attached_) offer = attached_->OnCursorChanged();
    }
    if (offer) OfferNewest();
  }
  void OnVideoEnded(const std::string& reason) override {
    {
      std::lock_guard<std::mutex> lock(lock_);
      ended_ = true;
    }
    size_known_.notify_all();
    spdlog::error("Screen cast lost: {}", reason);
    // As a display that went away: the next start finds none.
    NotifyDisplayReconfiguration(kDisplayId, kDisplaySetModeFlag);
  }

 private:
  // Connects at the first call; the monitor's rectangle once the stream has
  // a size, none when it cannot be had or has ended. On the content queue.
  std::optional<ScreenRect> Display() {
    std::unique_lock<std::mutex> lock(lock_);
    if (ended_) return std::nullopt;
    if (!consumer_) {
      lock.unlock();
      pipewire::VideoStreamOptions options;
      options.node_id = session_->stream().node_id;
      options.pipewire_fd = session_->stream().pipewire_fd;
      std::string error;
      auto consumer = pipewire::VideoStream::Connect(options, this, &error);
      if (!consumer) {
        spdlog::error("Cannot read the screen cast: {}", error);
        return std::nullopt;
      }
      lock.lock();
      consumer_ = std::move(consumer);
      std::lock_guard<std::mutex> view(consumer_lock_);
      consumer_view_ = consumer_.get();
    }
    if (!size_known_.wait_for(lock, kFormatWait, [&] { return size_ || ended_; }) || ended_) {
      if (!ended_) spdlog::error("The screen cast did not start");
      return std::nullopt;
    }
    return RectOf(size_->first, size_->second);
  }

  // The monitor in the pictures' pixels (on a scaled monitor its logical
  // position times the scale), as input places the pointer.
  ScreenRect RectOf(int32_t width, int32_t height) const {
    const wayland::PixelRect rect = wayland::MonitorInPixels(session_->stream(), {width, height});
    return ScreenRect{rect.x, rect.y, rect.width, rect.height};
  }

  const std::shared_ptr<wayland::RemoteDesktopSession> session_;
  // Guards everything below but the consumer's view. Held on the consumer's
  // thread while a picture is converted, so a stream's Detach waits for it.
  std::mutex lock_;
  std::condition_variable size_known_;
  std::unique_ptr<pipewire::VideoStream> consumer_;
  std::optional<std::pair<int32_t, int32_t>> size_;
  bool ended_ = false;
  bool cursor_visible_ = true;
  WaylandStream* attached_ = nullptr;
  // The consumer for requests, under a lock of its own: a request must not
  // wait for a conversion.
  std::mutex consumer_lock_;
  pipewire::VideoStream* consumer_view_ = nullptr;
};

void WaylandStream::RequestFrame() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!requested_) requested_at_ = Clock::now();
    requested_ = true;
  }
  backend_->OfferNewest();
}

bool WaylandStream::OnCursorChanged() {
  std::lock_guard<std::mutex> lock(lock_);
  cursor_changed_ = true;
  return requested_;
}

void WaylandStream::OnFrame(const pipewire::VideoFrame& frame, bool cursor_visible,
                            const ScreenRect& rect) {
  std::lock_guard<std::mutex> lock(lock_);
  if (!requested_ || (frame.sequence == delivered_sequence_ && !cursor_changed_)) return;
  if (frame.width != source_width_ || frame.height != source_height_) return;
  if (!converter_ || layout_ != frame.layout) {
    const int32_t out_w = config().width > 0 ? config().width : frame.width;
    const int32_t out_h = config().height > 0 ? config().height : frame.height;
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    converter_ = std::make_unique<PixelConverter>(frame.width, frame.height, out_w, out_h, threads,
                                                  LayoutOf(frame.layout));
    layout_ = frame.layout;
  }
  video_buffers::PixelBufferRef buffer = pool_->CreatePixelBuffer();
  if (!buffer) {
    ++pool_empty_;
    return;
  }
  const Clock::time_point start = Clock::now();
  if (!converter_->Convert(frame.pixels, frame.stride, buffer.get())) return;
  const Clock::time_point now = Clock::now();
  converting_ += now - start;
  converting_max_ = std::max(converting_max_, now - start);
  waiting_ += start - requested_at_;
  ++delivered_;
  if (delivered_sequence_ != 0 && frame.sequence > delivered_sequence_ + 1) {
    unsent_ += frame.sequence - delivered_sequence_ - 1;
  }
  requested_ = false;
  cursor_changed_ = false;
  delivered_sequence_ = frame.sequence;
  DeliverScreen(std::move(buffer), cursor_visible, now, rect);
  CountAndLog(now);
}

void WaylandStream::CountAndLog(Clock::time_point now) {
  const std::chrono::duration<double> span = now - counted_since_;
  if (span < std::chrono::seconds(5)) return;
  using Ms = std::chrono::duration<double, std::milli>;
  const double n = double(std::max<uint64_t>(delivered_, 1));
  spdlog::info(
      "Screen capture: {:.1f} pictures/s passed on, {} never passed on, encoder buffers all "
      "taken {} times, conversion {:.1f} ms (at most {:.1f}), a request waited {:.1f} ms, {} "
      "requests given up unanswered",
      double(delivered_) / span.count(), unsent_, pool_empty_, Ms(converting_).count() / n,
      Ms(converting_max_).count(), Ms(waiting_).count() / n, given_up_);
  counted_since_ = now;
  delivered_ = unsent_ = pool_empty_ = given_up_ = 0;
  converting_ = converting_max_ = waiting_ = Clock::duration::zero();
}

std::optional<Error> WaylandStream::StartVideo() {
  if (source_width_ <= 0 || source_height_ <= 0) {
    return Error{kErrorDomain, -1, "No screen cast display to capture"};
  }
  const int32_t out_w = config().width > 0 ? config().width : source_width_;
  const int32_t out_h = config().height > 0 ? config().height : source_height_;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // The encoder's buffer, the newest and the one being filled.
    pool_ = std::make_unique<video_buffers::PixelBufferPool>(out_w, out_h,
                                                         video_buffers::PixelFormat::kNV12, 3);
    delivered_sequence_ = 0;
    requested_ = false;
  }
  if (auto error = backend_->Attach(this)) return Error{kErrorDomain, -1, *error};
  return std::nullopt;
}

void WaylandStream::StopVideo() {
  backend_->Detach(this);
  std::lock_guard<std::mutex> lock(lock_);
  converter_.reset();
  pool_.reset();
}

}  // namespace

std::shared_ptr<CaptureBackend> CreateWaylandCaptureBackend(
    std::shared_ptr<wayland::RemoteDesktopSession> session) {
  return std::make_shared<WaylandBackend>(std::move(session));
}

}  // namespace screen_capture
