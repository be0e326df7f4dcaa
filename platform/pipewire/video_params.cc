/*
 * Writes the SPA pods with which a capture stream negotiates video, and turns the answers and each
 * buffer's description into plain structs. A stream first offers what BuildEnumFormats returns,
 * passes the format that comes back to ParseFormat, and hands that result to BuildBufferParams.
 * Once buffers arrive, CheckPicture and ReadCursor hold their claims against the memory they have.
 * The functions keep no state between calls, and the pods they return lie in the builder's memory,
 * so they last no longer than it does.
 */
#include "platform/pipewire/video_params.h"

#include <spa/buffer/buffer.h>
#include <spa/param/buffers.h>
#include <spa/param/format-utils.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/iter.h>

#include <limits>

namespace pipewire {
namespace {

// DRM_FORMAT_MOD_LINEAR: the one DMA-BUF layout a processor reads as rows.
constexpr uint64_t kModifierLinear = 0;
// Offered as the largest side and enforced again in ParseFormat. It keeps a picture's byte count
// within int32_t: 16384 * 4 * 16384 is 1073741824.
constexpr int32_t kMaxSide = 16384;

struct FormatLayout {
  spa_video_format format;
  PixelLayout layout;
};
// Formats with alpha share the layout of their padded twins, so alpha and padding are not told
// apart later. The same table serves the offer and the parsing, so a format that is offered is
// also one that ParseFormat can map.
constexpr FormatLayout kFormats[] = {
    {SPA_VIDEO_FORMAT_BGRx, PixelLayout::kBGRX}, {SPA_VIDEO_FORMAT_BGRA, PixelLayout::kBGRX},
    {SPA_VIDEO_FORMAT_RGBx, PixelLayout::kRGBX}, {SPA_VIDEO_FORMAT_RGBA, PixelLayout::kRGBX},
    {SPA_VIDEO_FORMAT_xBGR, PixelLayout::kXBGR}, {SPA_VIDEO_FORMAT_ABGR, PixelLayout::kXBGR},
    {SPA_VIDEO_FORMAT_xRGB, PixelLayout::kXRGB}, {SPA_VIDEO_FORMAT_ARGB, PixelLayout::kXRGB},
};

// `max_framerate` must be positive because it is cast to unsigned; BuildEnumFormats sees to that.
// The result is null when the builder's memory ran out, which the caller has to check.
const spa_pod* EnumFormat(spa_pod_builder* b, spa_video_format format, int max_framerate,
                          bool linear_modifier) {
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                      SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), 0);
  // The mandatory flag keeps this offer from matching a producer whose format names no modifier;
  // the offer without the property is there for those.
  if (linear_modifier) {
    spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
    spa_pod_builder_long(b, static_cast<int64_t>(kModifierLinear));
  }
  const spa_rectangle size_def{1920, 1080}, size_min{1, 1}, size_max{kMaxSide, kMaxSide};
  // A framerate of 0/1 means a variable rate, so it is the lower bound there, while the maximum
  // framerate starts at 1/1.
  const spa_fraction rate_def{static_cast<uint32_t>(max_framerate), 1}, rate_min{0, 1},
      rate_max{static_cast<uint32_t>(max_framerate), 1}, max_min{1, 1};
  spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size,
                      SPA_POD_CHOICE_RANGE_Rectangle(&size_def, &size_min, &size_max),
                      SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max),
                      SPA_FORMAT_VIDEO_maxFramerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &max_min, &rate_max), 0);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
}

}  // namespace

std::vector<const spa_pod*> BuildEnumFormats(spa_pod_builder* builder, int max_framerate,
                                             bool dmabuf) {
  std::vector<const spa_pod*> params;
  const int rate = max_framerate > 0 ? max_framerate : 60;
  for (const FormatLayout& f : kFormats) params.push_back(EnumFormat(builder, f.format, rate, false));
  if (dmabuf) {
    for (const FormatLayout& f : kFormats) params.push_back(EnumFormat(builder, f.format, rate, true));
  }
  return params;
}

std::optional<NegotiatedFormat> ParseFormat(const spa_pod* format) {
  if (!format) return std::nullopt;
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(format, &media_type, &media_subtype) < 0 ||
      media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw) {
    return std::nullopt;
  }
  spa_video_info_raw raw{};
  if (spa_format_video_raw_parse(format, &raw) < 0) return std::nullopt;
  if (raw.size.width == 0 || raw.size.height == 0 || raw.size.width > uint32_t(kMaxSide) ||
      raw.size.height > uint32_t(kMaxSide)) {
    return std::nullopt;
  }
  for (const FormatLayout& f : kFormats) {
    if (f.format != raw.format) continue;
    NegotiatedFormat out;
    out.width = static_cast<int32_t>(raw.size.width);
    out.height = static_cast<int32_t>(raw.size.height);
    out.layout = f.layout;
    // The property itself is looked up because the parsed value cannot tell: raw.modifier is zero
    // both for the linear modifier and for a format that has none.
    out.dmabuf = spa_pod_find_prop(format, nullptr, SPA_FORMAT_VIDEO_modifier) != nullptr;
    if (out.dmabuf && raw.modifier != kModifierLinear) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

size_t CursorMetaSize(int size) {
  // A size of zero or less counts as one pixel. For 64 the bitmap takes 64 * 64 * 4 = 16384 bytes
  // on top of the two headers.
  const size_t side = static_cast<size_t>(size > 0 ? size : 1);
  return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + side * side * 4;
}

std::vector<const spa_pod*> BuildBufferParams(spa_pod_builder* b, const NegotiatedFormat& format,
                                              int cursor_size) {
  std::vector<const spa_pod*> params;
  const int32_t stride = format.width * 4;
  const int32_t data_types =
      format.dmabuf ? (1 << SPA_DATA_DmaBuf) : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
  spa_pod_frame object;
  spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers);
  // VideoStreamImpl holds one buffer back between pictures, so the minimum of 2 still leaves the
  // producer one to fill.
  spa_pod_builder_add(b, SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(8, 2, 16),
                      SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), 0);
  if (!format.dmabuf) {
    // A producer's own layout (padded rows) is taken as it comes.
    spa_pod_builder_add(b, SPA_PARAM_BUFFERS_size,
                        SPA_POD_CHOICE_RANGE_Int(stride * format.height, stride * format.height,
                                                 std::numeric_limits<int32_t>::max()),
                        SPA_PARAM_BUFFERS_stride,
                        SPA_POD_CHOICE_RANGE_Int(stride, stride, std::numeric_limits<int32_t>::max()),
                        0);
  }
  spa_pod_builder_add(b, SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types), 0);
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object)));

  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header)))));
  params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
      SPA_PARAM_META_size,
      SPA_POD_CHOICE_RANGE_Int(static_cast<int32_t>(CursorMetaSize(cursor_size)),
                               static_cast<int32_t>(CursorMetaSize(1)),
                               static_cast<int32_t>(CursorMetaSize(cursor_size))))));
  return params;
}

std::optional<PictureSpan> CheckPicture(uint32_t chunk_offset, uint32_t chunk_size,
                                        int32_t chunk_stride, uint32_t maxsize, int32_t width,
                                        int32_t height) {
  if (width <= 0 || height <= 0 || chunk_size == 0) return std::nullopt;
  const uint64_t row = static_cast<uint64_t>(width) * 4;
  // No stride given: rows follow one another.
  const uint64_t stride = chunk_stride == 0 ? row : static_cast<uint64_t>(chunk_stride);
  if (chunk_stride < 0 || stride < row) return std::nullopt;
  // The last row needs no padding: 1920x1080 with a stride of 8192 spans 8192 * 1079 + 7680 =
  // 8846848 bytes.
  const uint64_t span = stride * static_cast<uint64_t>(height - 1) + row;
  // The offset is compared first so that the subtraction cannot wrap; adding offset and span in 32
  // bits could.
  if (chunk_offset > maxsize || span > uint64_t(maxsize) - chunk_offset) return std::nullopt;
  // A chunk shorter than the picture holds part of one.
  if (chunk_size < span) return std::nullopt;
  return PictureSpan{chunk_offset, static_cast<size_t>(stride)};
}

CursorUpdate ReadCursor(const spa_meta_cursor* cursor, size_t meta_size) {
  CursorUpdate update;
  if (!cursor || meta_size < sizeof(spa_meta_cursor) || !spa_meta_cursor_is_valid(cursor)) {
    return update;
  }
  // The position is stored before the bitmap is looked at, so the early returns below still report
  // a move and leave `visible` empty, which means no change.
  update.x = cursor->position.x;
  update.y = cursor->position.y;
  const uint32_t at = cursor->bitmap_offset;
  // No bitmap: the cursor only moved.
  if (at == 0) return update;
  if (at < sizeof(spa_meta_cursor) || at > meta_size || meta_size - at < sizeof(spa_meta_bitmap)) {
    return update;
  }
  const auto* bitmap = reinterpret_cast<const spa_meta_bitmap*>(
      reinterpret_cast<const uint8_t*>(cursor) + at);
  // Format 0: no new bitmap either.
  if (bitmap->format == 0) return update;
  // A bitmap without image data or of no size hides the cursor.
  update.visible = bitmap->offset != 0 && bitmap->size.width > 0 && bitmap->size.height > 0;
  return update;
}

}  // namespace pipewire
