// The overlay library's GPU backend over this drawing layer: it rasterises
// the library's draw lists into the render pass that the caller opened.
//
// Threads: main thread only (the thread that owns the view's context).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video_buffers/zero_pages.h"

struct ImDrawData;

namespace gl_renderer {

class CommandBuffer;
class Device;
class RenderCommandEncoder;
class Texture;
struct RenderPassDescriptor;

// A rectangle of pixels, origin top left; empty when w or h is not positive.
struct PixelBox {
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  bool operator==(const PixelBox&) const = default;
};
PixelBox Intersect(const PixelBox& a, const PixelBox& b);
// The smallest box holding both (an empty one adds nothing).
PixelBox Bound(const PixelBox& a, const PixelBox& b);

// The overlay for drawing paths that show the picture without the GPU: the
// library's draw lists are rasterised into an offscreen target the size of
// the display and read back as premultiplied BGRA, only where they changed
// since the last capture. A draw list is compared whole with the one at the
// same place in the previous frame; the area that must be drawn again is
// where changed lists were and are.
class OverlayReadback {
 public:
  explicit OverlayReadback(Device* device);
  ~OverlayReadback();

  // Before the overlay's frame: no capture has been made for it yet.
  void BeginFrame() { captured_ = false; }
  // Whether the overlay captured this frame (it draws nothing before its
  // set-up, or after its shutdown).
  bool captured() const { return captured_; }
  // What the overlay covers this frame (the bound of its draw lists) and
  // in the last one.
  const PixelBox& covered() const { return covered_; }
  const PixelBox& previous_covered() const { return previous_covered_; }
  // Where the overlay's pixels changed this frame (empty: nothing did).
  const PixelBox& changed() const { return changed_; }
  // The overlay, premultiplied BGRA, rows top to bottom, display-sized;
  // valid inside covered().
  const uint8_t* pixels() const { return pixels_.data(); }
  size_t stride() const { return static_cast<size_t>(width_) * 4; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Frames whose draw lists were rasterised (test and bench support).
  uint64_t rasterised() const { return rasterised_; }
  // The overlay covers nothing any more (no frame was drawn).
  void Clear();

 private:
  friend void ImGuiImplGlCaptureDrawData(ImDrawData* data, OverlayReadback* readback);
  struct List {
    uint64_t hash = 0;
    PixelBox box;
  };
  Device* device_;
  std::unique_ptr<Texture> target_;
  video_buffers::ZeroPages pixels_;  // display-sized; pages only where drawn
  int32_t width_ = 0, height_ = 0;
  std::vector<List> lists_;
  bool captured_ = false;
  PixelBox covered_, previous_covered_, changed_;
  uint64_t rasterised_ = 0;
};

// Sets the backend up for the current library context on `device`'s GL
// context. False without a device or context.
bool ImGuiImplGlInit(Device* device);
void ImGuiImplGlShutdown();
// Before the library's own new frame: creates the backend's objects (font
// atlas texture, shaders) at the first call.
void ImGuiImplGlNewFrame(const RenderPassDescriptor* pass);
// Draws `data` with `encoder`, which the caller created on `command_buffer`
// from a pass that loads what is already in the drawable.
void ImGuiImplGlRenderDrawData(ImDrawData* data, CommandBuffer* command_buffer,
                                  RenderCommandEncoder* encoder);
// Captures `data` into `readback` (see OverlayReadback).
void ImGuiImplGlCaptureDrawData(ImDrawData* data, OverlayReadback* readback);

}  // namespace gl_renderer
