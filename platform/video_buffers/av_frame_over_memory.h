// An AVFrame over planes whose memory the caller keeps: libswscale wants
// reference-counted buffers to slice its work over its threads, so each
// plane gets a buffer reference that frees nothing. Header-only, for the
// targets that link libavutil.
#pragma once

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>

namespace video_buffers {

namespace internal {
inline void KeepMemory(void*, uint8_t*) {}
}  // namespace internal

// Fills `frame` (allocated, empty) with `planes` planes of `data`, each
// `linesize` wide and `sizes` bytes long. False when a reference could not
// be made; the frame then holds what was made, for av_frame_free.
inline bool WrapPlanesInFrame(AVFrame* frame, int format, int width, int height, int planes,
                              uint8_t* const data[], const int linesize[], const size_t sizes[]) {
  frame->format = format;
  frame->width = width;
  frame->height = height;
  for (int i = 0; i < planes; ++i) {
    frame->data[i] = data[i];
    frame->linesize[i] = linesize[i];
    frame->buf[i] = av_buffer_create(data[i], sizes[i], internal::KeepMemory, nullptr, 0);
    if (!frame->buf[i]) return false;
  }
  return true;
}

}  // namespace video_buffers
