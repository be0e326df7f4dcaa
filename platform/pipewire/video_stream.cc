/*
 * Receives a screen cast from one PipeWire node and hands its newest picture, size, cursor
 * visibility and end to a VideoSink. Connect runs Start on the caller's thread, which brings up a
 * loop thread, checks that the node exists and connects the stream; from then on PipeWire's
 * callbacks drive everything on the loop thread. A fixed format leads to buffer parameters, then
 * buffers are added, and OnProcess keeps the latest whole picture in `held_` until a newer one
 * replaces it. OfferNewest has that same picture offered again. The stream state has no mutex of
 * its own: it belongs to the loop thread, or to whoever holds the loop lock.
 */
#include "platform/pipewire/video_stream.h"

#include <fcntl.h>
#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>
#include <spdlog/spdlog.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/pipewire/video_params.h"

namespace pipewire {
namespace {

// These deleters let a unique_ptr release each PipeWire handle with the C call that matches it.
struct ThreadLoopFree {
  void operator()(pw_thread_loop* loop) const { pw_thread_loop_destroy(loop); }
};
struct ContextFree {
  void operator()(pw_context* context) const { pw_context_destroy(context); }
};
struct CoreFree {
  void operator()(pw_core* core) const { pw_core_disconnect(core); }
};
// A registry is a proxy on the core's connection and is released as one, so it has to go before
// the core is disconnected.
struct RegistryFree {
  void operator()(pw_registry* registry) const {
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
  }
};
struct StreamFree {
  void operator()(pw_stream* stream) const { pw_stream_destroy(stream); }
};
using ThreadLoopPtr = std::unique_ptr<pw_thread_loop, ThreadLoopFree>;
using ContextPtr = std::unique_ptr<pw_context, ContextFree>;
using CorePtr = std::unique_ptr<pw_core, CoreFree>;
using RegistryPtr = std::unique_ptr<pw_registry, RegistryFree>;
using StreamPtr = std::unique_ptr<pw_stream, StreamFree>;

// Our own mapping of a DMA-BUF (shared memory is mapped by the stream).
struct DmabufMapping {
  // The mapping starts at the descriptor's offset 0, so this is not the picture's address;
  // OnAddBuffer adds the data's own map offset.
  void* base = MAP_FAILED;
  size_t length = 0;
  // Borrowed from the buffer and kept for the sync calls; OnRemoveBuffer unmaps the memory but
  // does not close this.
  int fd = -1;
};

// Brackets a processor read of a DMA-BUF with the kernel's sync calls, so
// that the producer's writes are visible to it.
class DmabufRead {
 public:
  // With a descriptor of -1 both sync calls do nothing, which is how a picture in shared memory
  // passes through the same code.
  explicit DmabufRead(int fd) : fd_(fd) { Sync(DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ); }
  ~DmabufRead() { Sync(DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ); }
  DmabufRead(const DmabufRead&) = delete;
  DmabufRead& operator=(const DmabufRead&) = delete;

 private:
  void Sync(uint64_t flags) {
    if (fd_ < 0) return;
    dma_buf_sync sync{flags};
    // An interrupted or busy call is repeated. Any other failure is ignored, and the read goes
    // ahead without the sync.
    while (ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync) == -1 && (errno == EINTR || errno == EAGAIN)) {
    }
  }
  const int fd_;
};

class VideoStreamImpl : public VideoStream {
 public:
  VideoStreamImpl(const VideoStreamOptions& options, VideoSink* sink)
      : options_(options), sink_(sink) {}

  ~VideoStreamImpl() override {
    // Start may have failed at any step, so each handle made after the loop may still be null
    // here.
    if (!loop_) return;
    pw_loop* loop = pw_thread_loop_get_loop(loop_.get());
    // The stream goes while the loop thread still runs: a loop that no
    // thread runs has PipeWire's data thread call the stream's process
    // callback itself, concurrently with its destruction. Disconnected
    // first (the data thread lets go of it), then the work it had queued
    // for the loop thread is drained (a blocking invoke, which lets go of
    // the lock while it waits), then the handles go in reverse order of
    // their making.
    pw_thread_loop_lock(loop_.get());
    // The sink hears nothing of the stream's own teardown.
    ended_ = true;
    if (stream_) pw_stream_disconnect(stream_.get());
    pw_loop_invoke(loop, nullptr, 0, nullptr, 0, true, nullptr);
    if (offer_event_) pw_loop_destroy_source(loop, offer_event_);
    offer_event_ = nullptr;
    stream_.reset();
    registry_.reset();
    core_.reset();
    pw_thread_loop_unlock(loop_.get());
    // Stopping waits for the loop thread to finish, and that thread needs the lock to get there,
    // so the lock is given up first. The context goes after the thread has ended, and the loop it
    // was built on goes last.
    pw_thread_loop_stop(loop_.get());
    context_.reset();
    loop_.reset();
  }

  bool Start(std::string* error);

  // Only signals the loop: OnOffer then runs on the loop thread, so the caller never touches
  // `held_` itself. Signals that come close together may lead to a single offer.
  void OfferNewest() override {
    if (offer_event_) pw_loop_signal_event(pw_thread_loop_get_loop(loop_.get()), offer_event_);
  }

  // ---- Loop thread (reached through the listeners' tables below).
  void OnCoreDone(uint32_t id, int seq);
  void OnCoreError(uint32_t id, int seq, int res, const char* message);
  void OnGlobal(uint32_t id, const char* type);
  void OnGlobalRemove(uint32_t id);
  void OnStateChanged(pw_stream_state old_state, pw_stream_state state, const char* error);
  void OnParamChanged(uint32_t id, const spa_pod* param);
  void OnAddBuffer(pw_buffer* buffer);
  void OnRemoveBuffer(pw_buffer* buffer);
  void OnProcess();
  void OnOffer();
  void ReadCursorMeta(const spa_buffer* buffer);
  void End(const std::string& reason);
  // Ends Start's timed wait early. The false means that the loop thread does not wait for Start to
  // acknowledge it.
  void Wake() { pw_thread_loop_signal(loop_.get(), false); }

 private:
  // The buffer's picture, or none when it holds no whole one.
  std::optional<VideoFrame> PictureOf(pw_buffer* buffer);
  // Hands the held picture to the sink.
  void OfferHeld();

  const VideoStreamOptions options_;
  // Not owned. It must outlive this object, since callbacks reach it until the destructor has
  // taken the lock and set `ended_`.
  VideoSink* const sink_;
  ThreadLoopPtr loop_;
  ContextPtr context_;
  CorePtr core_;
  RegistryPtr registry_;
  StreamPtr stream_;
  // PipeWire links these hooks into its own lists by address, so the object must not move while it
  // is listening.
  spa_hook core_listener_{}, registry_listener_{}, stream_listener_{};
  spa_source* offer_event_ = nullptr;

  // The loop thread's (the starting thread's while it holds the loop lock).
  int sync_seq_ = 0;
  bool synced_ = false;
  bool node_seen_ = false;
  std::string connect_error_;
  // Stays true once set, so that an unconnected state counts as an end only after pictures could
  // flow.
  bool streaming_ = false;
  // Set once and never cleared. From then on no picture is processed or offered and no new format
  // is taken.
  bool ended_ = false;
  // Empty until a format is fixed and again while one is renegotiated; PictureOf finds no picture
  // in that time.
  std::optional<NegotiatedFormat> format_;
  int32_t reported_width_ = 0, reported_height_ = 0;
  std::optional<CursorState> cursor_;
  // Dequeued from the stream and not yet given back, so the producer cannot write over it while it
  // may be offered again. Null before the first picture and after the stream removed this buffer.
  pw_buffer* held_ = nullptr;
  // Counts new pictures, not offers: a picture that is offered again keeps its number.
  uint64_t sequence_ = 0;
  bool warned_bad_buffer_ = false;

  // What the stream saw since the last log line (one every few seconds).
  void CountAndLog();
  std::chrono::steady_clock::time_point counted_since_ = std::chrono::steady_clock::now();
  uint64_t pictures_ = 0, passed_over_ = 0, no_picture_ = 0, offered_ = 0;
  // Buffers that exist now. Unlike the counters above, it is not reset with each log line.
  int buffers_ = 0;
};

// The tables turn PipeWire's C callbacks into method calls. Lambdas without captures convert to
// plain function pointers, and `data` is the `this` passed when the listener was added. Events
// left null are skipped by PipeWire.
const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  e.done = [](void* data, uint32_t id, int seq) {
    static_cast<VideoStreamImpl*>(data)->OnCoreDone(id, seq);
  };
  e.error = [](void* data, uint32_t id, int seq, int res, const char* message) {
    static_cast<VideoStreamImpl*>(data)->OnCoreError(id, seq, res, message);
  };
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict*) {
    static_cast<VideoStreamImpl*>(data)->OnGlobal(id, type);
  };
  e.global_remove = [](void* data, uint32_t id) {
    static_cast<VideoStreamImpl*>(data)->OnGlobalRemove(id);
  };
  return e;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  e.state_changed = [](void* data, pw_stream_state old_state, pw_stream_state state,
                       const char* error) {
    static_cast<VideoStreamImpl*>(data)->OnStateChanged(old_state, state, error);
  };
  e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    static_cast<VideoStreamImpl*>(data)->OnParamChanged(id, param);
  };
  e.add_buffer = [](void* data, pw_buffer* buffer) {
    static_cast<VideoStreamImpl*>(data)->OnAddBuffer(buffer);
  };
  e.remove_buffer = [](void* data, pw_buffer* buffer) {
    static_cast<VideoStreamImpl*>(data)->OnRemoveBuffer(buffer);
  };
  e.process = [](void* data) { static_cast<VideoStreamImpl*>(data)->OnProcess(); };
  return e;
}();

bool VideoStreamImpl::Start(std::string* error) {
  // Once per process (a static's initialisation is thread-safe).
  static const bool initialised = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;

  loop_.reset(pw_thread_loop_new("pipewire.video", nullptr));
  if (!loop_) {
    *error = "Cannot create the PipeWire loop";
    return false;
  }
  pw_loop* loop = pw_thread_loop_get_loop(loop_.get());
  // Made before the thread starts, while nothing else can run the loop, so this needs no lock.
  context_.reset(pw_context_new(loop, nullptr, 0));
  if (!context_) {
    *error = "Cannot create the PipeWire context";
    return false;
  }
  if (pw_thread_loop_start(loop_.get()) < 0) {
    *error = "Cannot start the PipeWire loop";
    return false;
  }
  // From here callbacks run only while the timed wait below lets go of the lock. Every later
  // return has to unlock, which `fail` does for the error paths.
  pw_thread_loop_lock(loop_.get());
  const auto fail = [&](std::string why) {
    *error = std::move(why);
    pw_thread_loop_unlock(loop_.get());
    return false;
  };
  // The caller keeps its own descriptor. The duplicate is numbered 3 or higher, clear of the
  // standard streams, and is closed on exec.
  if (options_.pipewire_fd >= 0) {
    // The connection owns the duplicate.
    const int fd = fcntl(options_.pipewire_fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fail(std::string("Cannot use the PipeWire descriptor: ") + strerror(errno));
    core_.reset(pw_context_connect_fd(context_.get(), fd, nullptr, 0));
  } else {
    core_.reset(pw_context_connect(context_.get(), nullptr, 0));
  }
  if (!core_) return fail(std::string("Cannot connect to PipeWire: ") + strerror(errno));
  pw_core_add_listener(core_.get(), &core_listener_, &kCoreEvents, this);
  registry_.reset(pw_core_get_registry(core_.get(), PW_VERSION_REGISTRY, 0));
  if (!registry_) return fail("Cannot read PipeWire's objects");
  // The registry is requested before the sync, and the daemon answers in order, so `node_seen_` is
  // settled by the time the sync is answered.
  pw_registry_add_listener(registry_.get(), &registry_listener_, &kRegistryEvents, this);
  // Once the daemon answered this, it has told every object it has.
  sync_seq_ = pw_core_sync(core_.get(), PW_ID_CORE, 0);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.connect_timeout_ms);
  // The wait is in whole seconds, so the deadline can be overrun by up to about one: with a
  // timeout of 2500 ms and no answer, the loop gives up after about 3 seconds. The conditions are
  // tested again after each wake-up.
  while (!synced_ && connect_error_.empty() && std::chrono::steady_clock::now() < deadline) {
    pw_thread_loop_timed_wait(loop_.get(), 1);
  }
  if (!connect_error_.empty()) return fail("PipeWire refused the connection: " + connect_error_);
  if (!synced_) return fail("PipeWire did not answer");
  if (!node_seen_) return fail("PipeWire has no node " + std::to_string(options_.node_id));

  pw_properties* props =
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                        PW_KEY_MEDIA_ROLE, "Screen", nullptr);
  // The stream takes ownership of `props`, so they are not freed here, even on failure.
  stream_.reset(pw_stream_new(core_.get(), options_.name.c_str(), props));
  if (!stream_) return fail("Cannot create the PipeWire stream");
  pw_stream_add_listener(stream_.get(), &stream_listener_, &kStreamEvents, this);
  // The builder cannot grow this memory; a pod that does not fit comes back as null and is caught
  // below. The pods point into the vector, so it has to stay until the stream is connected.
  std::vector<uint8_t> pod_memory(16384);
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_memory.data(), uint32_t(pod_memory.size()));
  std::vector<const spa_pod*> params =
      BuildEnumFormats(&builder, options_.max_framerate, options_.allow_dmabuf);
  if (std::find(params.begin(), params.end(), nullptr) != params.end()) {
    return fail("Cannot describe the video formats");
  }
  // Without the real-time process flag, OnProcess runs on the loop thread like the other
  // callbacks, which is why they share state without a mutex. The don't-reconnect flag keeps the
  // stream from being moved to another node when its own disappears.
  const int res = pw_stream_connect(
      stream_.get(), PW_DIRECTION_INPUT, options_.node_id,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                   PW_STREAM_FLAG_DONT_RECONNECT),
      params.data(), static_cast<uint32_t>(params.size()));
  if (res < 0) return fail(std::string("Cannot connect the PipeWire stream: ") + spa_strerror(res));
  offer_event_ = pw_loop_add_event(
      loop, [](void* data, uint64_t) { static_cast<VideoStreamImpl*>(data)->OnOffer(); }, this);
  pw_thread_loop_unlock(loop_.get());
  return true;
}

void VideoStreamImpl::OnCoreDone(uint32_t id, int seq) {
  // Other requests on the connection are answered here too; only the answer to Start's own sync
  // counts.
  if (id != PW_ID_CORE || seq != sync_seq_) return;
  synced_ = true;
  Wake();
}

void VideoStreamImpl::OnCoreError(uint32_t id, int seq, int res, const char* message) {
  if (id != PW_ID_CORE) return;
  const std::string why = std::string(message ? message : "") + " (" + spa_strerror(res) + ")";
  // Until the sync is answered Start is waiting, so the error goes to it and not to the sink.
  // Later only a broken connection ends the stream.
  if (!synced_) {
    connect_error_ = why;
    Wake();
    return;
  }
  if (res == -EPIPE) End("The connection to PipeWire broke: " + why);
}

void VideoStreamImpl::OnGlobal(uint32_t id, const char* type) {
  if (id == options_.node_id && type && strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
    node_seen_ = true;
  }
}

void VideoStreamImpl::OnGlobalRemove(uint32_t id) {
  // A removal carries no type, but ids are unique among the daemon's present objects, so the id
  // alone decides.
  if (id == options_.node_id) End("The screen cast's PipeWire node went away");
}

void VideoStreamImpl::OnStateChanged(pw_stream_state old_state, pw_stream_state state,
                                     const char* error) {
  spdlog::debug("PipeWire stream {} -> {}", pw_stream_state_as_string(old_state),
                pw_stream_state_as_string(state));
  if (state == PW_STREAM_STATE_STREAMING) streaming_ = true;
  if (state == PW_STREAM_STATE_ERROR) {
    End(std::string("The PipeWire stream failed: ") + (error ? error : "no reason given"));
  } else if (state == PW_STREAM_STATE_UNCONNECTED && streaming_) {
    End("The PipeWire stream was disconnected");
  }
}

void VideoStreamImpl::OnParamChanged(uint32_t id, const spa_pod* param) {
  if (id != SPA_PARAM_Format) return;
  if (!param) {
    // The format is being renegotiated; buffers follow the new one.
    format_.reset();
    return;
  }
  // A stream that ended (or is being torn down) takes no new format.
  if (ended_) return;
  format_ = ParseFormat(param);
  if (!format_) {
    // This puts the stream into its error state, and OnStateChanged then tells the sink through
    // End.
    pw_stream_set_error(stream_.get(), -EINVAL, "unsupported video format");
    return;
  }
  // Parsed a second time only for the maximum framerate in the log line, which NegotiatedFormat
  // does not carry.
  spa_video_info_raw raw{};
  spa_format_video_raw_parse(param, &raw);
  spdlog::info("The screen cast's format: {}x{} in {}, at most {}/{} pictures a second",
               format_->width, format_->height, format_->dmabuf ? "DMA-BUF" : "shared memory",
               raw.max_framerate.num, raw.max_framerate.denom);
  // A renegotiation that changes only the pixel layout or the memory type is not reported to the
  // sink.
  if (format_->width != reported_width_ || format_->height != reported_height_) {
    reported_width_ = format_->width;
    reported_height_ = format_->height;
    sink_->OnVideoSize(reported_width_, reported_height_);
  }
  uint8_t pod_memory[2048];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_memory, sizeof(pod_memory));
  std::vector<const spa_pod*> params = BuildBufferParams(&builder, *format_, options_.cursor_size);
  // A pod that did not fit is left out and the rest are still sent, whereas Start fails on a null
  // pod.
  std::erase(params, nullptr);
  pw_stream_update_params(stream_.get(), params.data(), static_cast<uint32_t>(params.size()));
}

void VideoStreamImpl::OnAddBuffer(pw_buffer* buffer) {
  // Counted before the early returns, as OnRemoveBuffer counts down for every buffer, mapped or
  // not.
  ++buffers_;
  spa_buffer* b = buffer->buffer;
  if (b->n_datas < 1 || b->datas[0].type != SPA_DATA_DmaBuf) return;
  spa_data& d = b->datas[0];
  auto mapping = std::make_unique<DmabufMapping>();
  mapping->fd = static_cast<int>(d.fd);
  // The mapping begins at offset 0, so it has to cover the map offset as well: 4096 plus a size of
  // 8294400 maps 8298496 bytes.
  mapping->length = static_cast<size_t>(d.mapoffset) + d.maxsize;
  if (d.maxsize == 0) {
    const off_t end = lseek(mapping->fd, 0, SEEK_END);
    mapping->length = end > 0 ? static_cast<size_t>(end) : 0;
  }
  if (mapping->length == 0) return;
  mapping->base = mmap(nullptr, mapping->length, PROT_READ, MAP_SHARED, mapping->fd, 0);
  if (mapping->base == MAP_FAILED) {
    spdlog::error("Cannot map a DMA-BUF of the screen cast: {}", strerror(errno));
    return;
  }
  d.data = static_cast<uint8_t*>(mapping->base) + d.mapoffset;
  if (d.maxsize == 0) d.maxsize = static_cast<uint32_t>(mapping->length - d.mapoffset);
  // The buffer now owns the mapping; OnRemoveBuffer finds it here and deletes it. On the failure
  // paths above the unique_ptr frees it instead.
  buffer->user_data = mapping.release();
}

void VideoStreamImpl::OnRemoveBuffer(pw_buffer* buffer) {
  --buffers_;
  // Without this a later OnOffer would read a picture whose memory is gone, and OnProcess would
  // queue a buffer that the stream no longer has.
  if (buffer == held_) held_ = nullptr;
  auto* mapping = static_cast<DmabufMapping*>(buffer->user_data);
  if (!mapping) return;
  munmap(mapping->base, mapping->length);
  buffer->buffer->datas[0].data = nullptr;
  buffer->user_data = nullptr;
  delete mapping;
}

void VideoStreamImpl::ReadCursorMeta(const spa_buffer* buffer) {
  for (uint32_t i = 0; i < buffer->n_metas; ++i) {
    const spa_meta& meta = buffer->metas[i];
    if (meta.type != SPA_META_Cursor) continue;
    const CursorUpdate update = ReadCursor(static_cast<const spa_meta_cursor*>(meta.data), meta.size);
    if (!update.x) return;
    // Starts from the last known state, so an update without a bitmap moves the cursor and keeps
    // its visibility. The first update is reported in any case, as there is nothing to compare it
    // with.
    CursorState next = cursor_.value_or(CursorState{});
    next.x = *update.x;
    next.y = *update.y;
    if (update.visible) next.visible = *update.visible;
    const bool shown_changed = !cursor_ || cursor_->visible != next.visible;
    cursor_ = next;
    // Moves alone are frequent and not wanted here: only what shows.
    if (shown_changed) sink_->OnCursor(next);
    return;
  }
}

// Used twice per picture: OnProcess sorts buffers with it, and OfferHeld asks again because the
// format may have been reset since. The frame points into the buffer's memory without a copy, so
// it is valid only while the buffer is held.
std::optional<VideoFrame> VideoStreamImpl::PictureOf(pw_buffer* buffer) {
  const spa_buffer* b = buffer->buffer;
  if (!format_ || b->n_datas < 1) return std::nullopt;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return std::nullopt;
  const spa_data& d = b->datas[0];
  // No size: the buffer carries only metadata (a cursor that moved).
  if (!d.chunk || d.chunk->size == 0 || (d.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
    return std::nullopt;
  }
  const std::optional<PictureSpan> span =
      d.data ? CheckPicture(d.chunk->offset, d.chunk->size, d.chunk->stride, d.maxsize,
                            format_->width, format_->height)
             : std::nullopt;
  if (!span) {
    // Logged once per stream, or a producer that keeps sending such buffers would fill the log at
    // its picture rate.
    if (!warned_bad_buffer_) {
      spdlog::warn("The screen cast sent a buffer without a whole picture (size {}, stride {})",
                   d.chunk->size, d.chunk->stride);
      warned_bad_buffer_ = true;
    }
    return std::nullopt;
  }
  VideoFrame frame;
  frame.pixels = static_cast<const uint8_t*>(d.data) + span->offset;
  frame.stride = span->stride;
  frame.width = format_->width;
  frame.height = format_->height;
  frame.layout = format_->layout;
  return frame;
}

void VideoStreamImpl::OfferHeld() {
  if (!held_ || ended_) return;
  std::optional<VideoFrame> frame = PictureOf(held_);
  if (!frame) return;
  frame->sequence = sequence_;
  const auto* mapping = static_cast<const DmabufMapping*>(held_->user_data);
  // The read bracket closes when this function returns, after the sink's call, so the sink has to
  // finish with the pixels or copy them before it returns.
  const DmabufRead read(mapping ? mapping->fd : -1);
  sink_->OnVideoFrame(*frame);
}

void VideoStreamImpl::OnProcess() {
  // Work queued before the teardown disconnected the stream.
  if (ended_) return;
  // Of what is waiting, only the newest picture counts; every buffer's
  // cursor metadata does.
  pw_buffer* newest = nullptr;
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(stream_.get())) {
    ReadCursorMeta(buffer->buffer);
    if (!PictureOf(buffer)) {
      ++no_picture_;
      pw_stream_queue_buffer(stream_.get(), buffer);
      continue;
    }
    // With pictures A, B and C waiting, A is requeued when B comes and B when C comes: `pictures_`
    // grows by 3, `passed_over_` by 2, and C is kept.
    if (newest) {
      ++passed_over_;
      pw_stream_queue_buffer(stream_.get(), newest);
    }
    newest = buffer;
    ++pictures_;
  }
  CountAndLog();
  // Buffers with cursor metadata alone leave the held picture and its number as they were.
  if (!newest) return;
  // The older picture goes back to the producer.
  if (held_) pw_stream_queue_buffer(stream_.get(), held_);
  held_ = newest;
  ++sequence_;
  OfferHeld();
}

void VideoStreamImpl::OnOffer() {
  ++offered_;
  OfferHeld();
  CountAndLog();
}

void VideoStreamImpl::CountAndLog() {
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double> span = now - counted_since_;
  // Checked only when a buffer or an offer comes in, so an idle stream logs nothing and the span
  // may be far longer than 5 seconds. The rate uses the real span: 150 pictures in 6 seconds give
  // 25.0.
  if (span < std::chrono::seconds(5)) return;
  spdlog::info(
      "Screen cast: {:.1f} pictures/s ({} passed over for a newer one), {} buffers without a "
      "picture, {} requests for the held one, {} buffers",
      double(pictures_) / span.count(), passed_over_, no_picture_, offered_, buffers_);
  counted_since_ = now;
  pictures_ = passed_over_ = no_picture_ = offered_ = 0;
}

void VideoStreamImpl::End(const std::string& reason) {
  // One failure can arrive as a core error, a removed node and a state change; the first reason
  // wins and the sink hears of one end. The flag is set before the sink is called, so a nested
  // call returns here.
  if (ended_) return;
  ended_ = true;
  // The sink says it in the log, in its own words.
  sink_->OnVideoEnded(reason);
}

}  // namespace

std::unique_ptr<VideoStream> VideoStream::Connect(const VideoStreamOptions& options,
                                                  VideoSink* sink, std::string* error) {
  auto stream = std::make_unique<VideoStreamImpl>(options, sink);
  std::string why;
  // On failure the unique_ptr destroys the half-started stream, whose destructor releases whatever
  // Start had made. `error` may be null, so Start writes to a local string.
  if (!stream->Start(&why)) {
    if (error) *error = why;
    return nullptr;
  }
  return stream;
}

}  // namespace pipewire
