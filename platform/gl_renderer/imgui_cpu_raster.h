// The overlay library's draw lists rasterised on the CPU, for windows that
// are drawn without OpenGL: textured, coloured triangles blended as the GL
// backend blends them (colour by source alpha, alpha by one), so that over
// a transparent start the result is premultiplied BGRA, as the GL read-back
// gives.
//
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gl_renderer/imgui_impl_gl.h"

struct ImDrawData;

namespace gl_renderer {

// A texture of the draw lists: RGBA, 8 bits a channel, rows top to bottom.
struct CpuTexture {
  const uint8_t* rgba = nullptr;
  int32_t width = 0, height = 0;
};

// Rasterises every command of `data` whose texture is `font` (the only one
// the overlay draws with; a command with another texture is drawn
// untextured) into `pixels` (premultiplied BGRA, `stride` bytes a row,
// covering the display in pixels), inside `box` only. What `box` holds is
// drawn over; the caller clears it first for a fresh capture.
void RasteriseDrawData(const ImDrawData* data, void* font_id, const CpuTexture& font,
                       uint8_t* pixels, size_t stride, const PixelBox& box);

}  // namespace gl_renderer
