// The parameters of the video stream: the formats offered, the buffers and
// metadata asked for once a format is fixed, and the reading of a fixed
// format, a buffer's picture bounds and its cursor metadata. Each buffer and
// its metadata come from another process and are checked before use.
#pragma once

#include <spa/buffer/meta.h>
#include <spa/pod/builder.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/pipewire/video_stream.h"

namespace pipewire {

// Every format we read, in the order offered; without `dmabuf` only shared
// memory, with it also linear DMA-BUF.
std::vector<const spa_pod*> BuildEnumFormats(spa_pod_builder* builder, int max_framerate,
                                             bool dmabuf);

struct NegotiatedFormat {
  int32_t width = 0;
  int32_t height = 0;
  PixelLayout layout = PixelLayout::kBGRX;
  // A format with a modifier is carried in DMA-BUF.
  bool dmabuf = false;
};
// A fixed raw video format we read; none for any other.
std::optional<NegotiatedFormat> ParseFormat(const spa_pod* format);

// The buffers (their memory types) and the metadata (header, cursor with a
// bitmap of up to `cursor_size` pixels a side) for a fixed format.
std::vector<const spa_pod*> BuildBufferParams(spa_pod_builder* builder,
                                              const NegotiatedFormat& format, int cursor_size);

// Bytes of cursor metadata with room for a bitmap of `size` x `size`.
size_t CursorMetaSize(int size);

// Where the picture of a buffer's chunk starts, and its stride: none when the
// chunk holds no whole picture of `width` x `height` in `maxsize` bytes of
// memory (a chunk of no size is a buffer without a new picture).
struct PictureSpan {
  size_t offset = 0;
  size_t stride = 0;
};
std::optional<PictureSpan> CheckPicture(uint32_t chunk_offset, uint32_t chunk_size,
                                        int32_t chunk_stride, uint32_t maxsize, int32_t width,
                                        int32_t height);

// What one buffer's cursor metadata of `meta_size` bytes says: a position
// (none when it carries no cursor data) and, when it carries a bitmap, whether
// the cursor shows.
struct CursorUpdate {
  std::optional<int32_t> x, y;
  std::optional<bool> visible;
};
CursorUpdate ReadCursor(const spa_meta_cursor* cursor, size_t meta_size);

}  // namespace pipewire
