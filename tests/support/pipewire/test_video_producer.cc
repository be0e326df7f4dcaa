/*
 * Publishes a PipeWire video source that sends single-colour frames, with optional cursor and
 * corruption marks, when the test asks for one. The constructor connects to the daemon, offers one
 * size and waits for a node id; once a format is agreed, OnParamChanged() answers with the buffer
 * layout that Send() then fills. The callbacks run on the loop's thread, so the constructor,
 * Send() and Resize() hold the loop's lock around their stream calls.
 */
#include "tests/support/pipewire/test_video_producer.h"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "tests/support/common/test_common.h"

namespace velmora::test {
namespace {

constexpr int kCursorSide = 8;
// Room for both headers and the pixels: 8 * 8 * 4 = 256 bytes after the two structs.
constexpr size_t kCursorMeta =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kCursorSide * kCursorSide * 4;

// The pod is built in the builder's memory, so the caller's buffer must outlive its use. Size and
// format are single values, not ranges, which leaves the consumer nothing to choose; the rate 0/1
// stands for a variable frame rate.
const spa_pod* Format(spa_pod_builder* b, int32_t width, int32_t height) {
  const spa_rectangle size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  const spa_fraction rate{0, 1};
  return static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

}  // namespace

struct TestVideoProducer::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  int32_t width = 0, height = 0;  // the negotiated size
  // Atomic because the loop's thread writes it while Streaming() reads it without the lock.
  std::atomic<bool> streaming{false};

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* self = static_cast<State*>(data);
    // A null param means the format was cleared; the last size is then kept.
    if (id != SPA_PARAM_Format || !param) return;
    spa_video_info_raw raw{};
    if (spa_format_video_raw_parse(param, &raw) < 0) return;
    self->width = static_cast<int32_t>(raw.size.width);
    self->height = static_cast<int32_t>(raw.size.height);
    uint8_t memory[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
    // Rows padded by 64 bytes, as a compositor's often are.
    const int32_t stride = self->width * 4 + 64;
    const spa_pod* params[3];
    // For 640 x 480 the stride is 640 * 4 + 64 = 2624 bytes and the size 2624 * 480 = 1259520.
    // Send() computes the stride again by itself, so both formulas must change together.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * self->height), SPA_PARAM_BUFFERS_stride,
        SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
    // Buffers carry only the metadata agreed on here, which is why Send() looks each kind up and
    // skips it when it is absent.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
    params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Cursor), SPA_PARAM_META_size, SPA_POD_Int(kCursorMeta)));
    pw_stream_update_params(self->stream, params, 3);
  }
  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    static_cast<State*>(data)->streaming = state == PW_STREAM_STATE_STREAMING;
  }
};

TestVideoProducer::TestVideoProducer(const PulseServer& server, int32_t width, int32_t height)
    : state_(std::make_unique<State>()) {
  // Once per process (a static's initialisation is thread-safe).
  static const bool initialised = [] {
    pw_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;
  State& s = *state_;
  s.loop = pw_thread_loop_new("test.producer", nullptr);
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  pw_thread_loop_start(s.loop);
  // The loop's thread is running from here on, so the core and the stream may only be touched
  // under its lock.
  pw_thread_loop_lock(s.loop);
  // The daemon's socket by its full path: this process may point its own
  // clients elsewhere.
  s.core = pw_context_connect(
      s.context,
      pw_properties_new(PW_KEY_REMOTE_NAME, (server.runtime_dir() + "/pipewire-0").c_str(), nullptr),
      0);
  if (!s.core) {
    // The stream stays null and `streaming` false, so a later Send() returns false, and the
    // destructor skips what was not created.
    error_ = "cannot connect to the test's PipeWire";
    pw_thread_loop_unlock(s.loop);
    return;
  }
  s.stream = pw_stream_new(s.core, "velmora-test-producer",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE,
                                             "Video", PW_KEY_MEDIA_CATEGORY, "Source", nullptr));
  // Static because the listener keeps a pointer to this table after the constructor has returned.
  static const pw_stream_events events = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.param_changed = State::OnParamChanged;
    e.state_changed = State::OnStateChanged;
    return e;
  }();
  pw_stream_add_listener(s.stream, &s.listener, &events, &s);
  uint8_t memory[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
  const spa_pod* params[1] = {Format(&b, width, height)};
  // As the driver, this stream starts graph cycles itself, which Send() does with its trigger.
  // Mapping the buffers gives Send() a pointer to write pixels through.
  pw_stream_connect(s.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                    params, 1);
  pw_thread_loop_unlock(s.loop);
  // The id arrives later from the daemon through the loop's thread, so the lock is taken only for
  // each look and is free in between. A node_id_ of 0 means none yet.
  const bool up = WaitUntil([&] {
    pw_thread_loop_lock(s.loop);
    const uint32_t id = pw_stream_get_node_id(s.stream);
    pw_thread_loop_unlock(s.loop);
    if (id != SPA_ID_INVALID) node_id_ = id;
    return node_id_ != 0;
  });
  if (!up) error_ = "the test producer got no node";
}

TestVideoProducer::~TestVideoProducer() {
  State& s = *state_;
  // Stopping joins the loop's thread, so no callback can run during the teardown. It must be
  // called without the lock. The rest goes from user to used: stream, core, context, loop.
  if (s.loop) pw_thread_loop_stop(s.loop);
  if (s.stream) pw_stream_destroy(s.stream);
  if (s.core) pw_core_disconnect(s.core);
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) pw_thread_loop_destroy(s.loop);
}

bool TestVideoProducer::Streaming() const { return state_->streaming; }

bool TestVideoProducer::Send(const Picture& picture) {
  State& s = *state_;
  pw_thread_loop_lock(s.loop);
  // False means that nothing was sent, either because no consumer is streaming or because all
  // buffers are in use; the caller may try again.
  pw_buffer* buffer = s.streaming ? pw_stream_dequeue_buffer(s.stream) : nullptr;
  if (!buffer) {
    pw_thread_loop_unlock(s.loop);
    return false;
  }
  spa_buffer* b = buffer->buffer;
  spa_data& d = b->datas[0];
  const int32_t stride = s.width * 4 + 64;
  if (d.data && d.maxsize >= uint32_t(stride * s.height)) {
    auto* bytes = static_cast<uint8_t*>(d.data);
    for (int32_t y = 0; y < s.height; ++y) {
      uint8_t* row = bytes + size_t(stride) * y;
      for (int32_t x = 0; x < s.width; ++x) {
        // BGRx stores blue first: rgb 0x112233 becomes the bytes 33 22 11 ff.
        row[4 * x] = picture.rgb & 0xff;
        row[4 * x + 1] = (picture.rgb >> 8) & 0xff;
        row[4 * x + 2] = (picture.rgb >> 16) & 0xff;
        row[4 * x + 3] = 0xff;
      }
      // The padding is garbage a reader must skip.
      std::memset(row + 4 * s.width, 0x5a, 64);
    }
  }
  d.chunk->offset = 0;
  d.chunk->stride = stride;
  // A size of 0 marks a buffer without a new picture, which can still bring cursor metadata.
  d.chunk->size = picture.no_picture ? 0 : uint32_t(stride * s.height);
  d.chunk->flags = 0;
  if (auto* header = static_cast<spa_meta_header*>(
          spa_buffer_find_meta_data(b, SPA_META_Header, sizeof(spa_meta_header)))) {
    header->flags = picture.corrupted ? SPA_META_HEADER_FLAG_CORRUPTED : 0;
  }
  if (auto* cursor = static_cast<spa_meta_cursor*>(
          spa_buffer_find_meta_data(b, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
    // Buffers are reused, so an earlier cursor must be cleared; id 0 then says there is no cursor
    // information.
    std::memset(cursor, 0, sizeof(*cursor));
    if (picture.cursor) {
      cursor->id = 1;
      cursor->position = {picture.cursor->x, picture.cursor->y};
      // Without a value for `visible` the bitmap offset stays 0 and only the position is sent.
      // True announces an 8 x 8 bitmap with a stride of 32 bytes, false an empty 0 x 0 one, which
      // hides the cursor.
      if (picture.cursor->visible) {
        cursor->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bitmap = SPA_PTROFF(cursor, cursor->bitmap_offset, spa_meta_bitmap);
        bitmap->format = SPA_VIDEO_FORMAT_RGBA;
        const uint32_t side = *picture.cursor->visible ? kCursorSide : 0;
        bitmap->size = {side, side};
        bitmap->stride = static_cast<int32_t>(side * 4);
        bitmap->offset = sizeof(spa_meta_bitmap);
      }
    }
  }
  pw_stream_queue_buffer(s.stream, buffer);
  // Comes after the queueing, so that the cycle it starts finds the new buffer.
  pw_stream_trigger_process(s.stream);
  pw_thread_loop_unlock(s.loop);
  return true;
}

// Only offers the new size. The stored width and height change in OnParamChanged() once it is
// agreed, and until then Send() goes on with the old size.
void TestVideoProducer::Resize(int32_t width, int32_t height) {
  State& s = *state_;
  pw_thread_loop_lock(s.loop);
  uint8_t memory[512];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(memory, sizeof(memory));
  const spa_pod* params[1] = {Format(&b, width, height)};
  pw_stream_update_params(s.stream, params, 1);
  pw_thread_loop_unlock(s.loop);
}

}  // namespace velmora::test
