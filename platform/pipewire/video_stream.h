// A consumer of one PipeWire video stream: the picture of a node (a
// compositor's screen cast), on the session's default PipeWire daemon or on
// the remote a descriptor leads to (the desktop portal hands one out).
//
// Raw video in the packed 32-bit orders (BGRx, BGRA, RGBx, RGBA, xBGR, xRGB,
// ABGR, ARGB) is negotiated at any size, in shared memory (MemFd, MemPtr),
// or as linear DMA-BUF where the producer offers it (mapped and read with
// the kernel's sync calls around each read). Each picture is handed to the
// sink straight from the mapped buffer, never copied. The newest picture's
// buffer stays held until a newer one arrives, and is handed again on
// request: the compositor sends only pictures that changed, so the held one
// is what the screen shows.
//
// Threads: the stream runs a loop thread of its own ("pipewire.video"); every
// sink call runs there. Connect, OfferNewest and the destructor may be called
// from any other thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pipewire {

// The byte order of a packed 32-bit pixel; the alpha of the A formats is not
// read (a screen is opaque).
enum class PixelLayout { kBGRX, kRGBX, kXBGR, kXRGB };

// One picture, valid only during the sink call that receives it.
struct VideoFrame {
  const uint8_t* pixels = nullptr;  // the first row
  size_t stride = 0;                // bytes from one row to the next
  int32_t width = 0;
  int32_t height = 0;
  PixelLayout layout = PixelLayout::kBGRX;
  // Counts the pictures that arrived (from 1); the same number again is the
  // held picture handed once more.
  uint64_t sequence = 0;
};

// The pointer as the stream's cursor metadata tells it: its position in the
// picture's pixels and whether it shows (a cursor bitmap of no size hides it).
struct CursorState {
  bool visible = true;
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const CursorState&) const = default;
};

class VideoSink {
 public:
  virtual ~VideoSink() = default;
  // The negotiated size: before the first picture, and again whenever the
  // producer changes it.
  virtual void OnVideoSize(int32_t width, int32_t height) = 0;
  // A picture: a new one, or the held one again (OfferNewest).
  virtual void OnVideoFrame(const VideoFrame& frame) = 0;
  // The cursor's state changed (first report included).
  virtual void OnCursor(const CursorState& cursor) = 0;
  // The stream ended for good (the node went away, the connection broke, the
  // stream failed); at most once, with a line for the log.
  virtual void OnVideoEnded(const std::string& reason) = 0;
};

struct VideoStreamOptions {
  uint32_t node_id = 0;
  // -1: the default daemon ($PIPEWIRE_REMOTE, else pipewire-0 in the runtime
  // folder). Otherwise a connected PipeWire socket; the stream works on a
  // duplicate, the caller keeps its own.
  int pipewire_fd = -1;
  // The highest frame rate asked of the producer.
  int max_framerate = 60;
  // Also offers linear DMA-BUF (after shared memory, which a processor reads
  // faster).
  bool allow_dmabuf = true;
  // Cursor metadata room for a bitmap of up to this size (pixels a side).
  int cursor_size = 64;
  int connect_timeout_ms = 5000;
  std::string name = "velmora-screen";
};

class VideoStream {
 public:
  // Connects and starts the stream; null with `error` set when the daemon
  // cannot be reached or has no such node. `sink` (not owned) must outlive
  // the stream.
  static std::unique_ptr<VideoStream> Connect(const VideoStreamOptions& options, VideoSink* sink,
                                              std::string* error);
  virtual ~VideoStream() = default;

  // Hands the held picture (if any) to the sink again, soon, on the loop
  // thread. Never blocks.
  virtual void OfferNewest() = 0;
};

}  // namespace pipewire
