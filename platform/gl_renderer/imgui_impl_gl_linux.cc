// The GPU backend as the library's OpenGL 3 renderer on the layer's context.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include "platform/gl_renderer/imgui_impl_gl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "backends/imgui_impl_opengl3.h"
#include "imgui.h"
#include "platform/gl_renderer/gl_renderer.h"
#include "platform/gl_renderer/imgui_cpu_raster.h"

namespace gl_renderer {

namespace {

// The backend without OpenGL (a window drawn with puts only): the font
// atlas stays in memory and the read-back rasterises on the CPU.
struct CpuBackend {
  bool active = false;
  CpuTexture font;
};
CpuBackend& Cpu() {
  static CpuBackend backend;
  return backend;
}
// The atlas's id in the draw lists of the CPU backend.
void* CpuFontId() {
  static char id;
  return &id;
}

// The atlas as built now (the overlay may build it again, at another size).
void RefreshCpuFont() {
  ImGuiIO& io = ImGui::GetIO();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  Cpu().font = CpuTexture{pixels, width, height};
  io.Fonts->SetTexID(CpuFontId());
}

}  // namespace

bool ImGuiImplGlInit(Device* device) {
  if (device && !device->HasOpenGL()) {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "velmora_cpu";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    // The atlas is read at the first frame, as the GL backend makes its
    // texture then: the overlay adds its fonts after this set-up, and an
    // atlas built now would make the library's own font the default.
    Cpu().active = true;
    return true;
  }
  if (!device || !device->MakeCurrent()) return false;
  return ImGui_ImplOpenGL3_Init("#version 330");
}

void ImGuiImplGlShutdown() {
  if (Cpu().active) {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = nullptr;
    io.BackendFlags &= ~ImGuiBackendFlags_RendererHasVtxOffset;
    io.Fonts->SetTexID(nullptr);
    Cpu() = CpuBackend{};
    return;
  }
  ImGui_ImplOpenGL3_Shutdown();
}

void ImGuiImplGlNewFrame(const RenderPassDescriptor* pass) {
  if (Cpu().active) {
    RefreshCpuFont();
    return;
  }
  ImGui_ImplOpenGL3_NewFrame();
}

void ImGuiImplGlRenderDrawData(ImDrawData* data, CommandBuffer* command_buffer,
                                  RenderCommandEncoder* encoder) {
  // The encoder has bound the drawable and loaded its content; the GL
  // renderer sets its own viewport, blending and scissor and restores them.
  if (!data || !encoder || Cpu().active) return;
  ImGui_ImplOpenGL3_RenderDrawData(data);
}

// Overlay read-back.

PixelBox Intersect(const PixelBox& a, const PixelBox& b) {
  const int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
  if (x1 <= x0 || y1 <= y0) return PixelBox{};
  return PixelBox{x0, y0, x1 - x0, y1 - y0};
}

PixelBox Bound(const PixelBox& a, const PixelBox& b) {
  if (a.empty()) return b.empty() ? PixelBox{} : b;
  if (b.empty()) return a;
  const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
  return PixelBox{x0, y0, x1 - x0, y1 - y0};
}

OverlayReadback::OverlayReadback(Device* device) : device_(device) {}

OverlayReadback::~OverlayReadback() {
  if (target_ && device_) device_->MakeCurrent();
}

void OverlayReadback::Clear() {
  previous_covered_ = covered_;
  changed_ = covered_;
  covered_ = PixelBox{};
  lists_.clear();
}

namespace {

// A fast hash of whole words (the tail byte-wise): enough to tell whether
// a draw list differs from the last frame's.
uint64_t Mix(uint64_t h, const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    h = (h ^ word) * kMul;
    h ^= h >> 29;
  }
  for (; i < size; ++i) h = (h ^ p[i]) * kMul;
  return h ^ size;
}

}  // namespace

void ImGuiImplGlCaptureDrawData(ImDrawData* data, OverlayReadback* readback) {
  if (!data || !readback || !readback->device_) return;
  const ImVec2 scale = data->FramebufferScale;
  const ImVec2 origin = data->DisplayPos;
  const int32_t width = static_cast<int32_t>(data->DisplaySize.x * scale.x);
  const int32_t height = static_cast<int32_t>(data->DisplaySize.y * scale.y);
  const PixelBox display{0, 0, width, height};
  const bool resized = width != readback->width_ || height != readback->height_;
  if (resized) {
    readback->width_ = width;
    readback->height_ = height;
    if (!readback->pixels_.Reset(static_cast<size_t>(std::max(0, width)) * std::max(0, height) * 4)) {
      // No memory: nothing captured, tried again with the next frame.
      readback->width_ = readback->height_ = 0;
      readback->target_.reset();
      return;
    }
    readback->target_.reset();
  }

  // Each list's fingerprint and the pixels it can touch: its vertices'
  // bound within its clip rectangles, widened by a pixel for the
  // anti-aliased fringe.
  std::vector<OverlayReadback::List> lists;
  lists.reserve(static_cast<size_t>(data->CmdListsCount));
  PixelBox covered;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    OverlayReadback::List entry;
    uint64_t h = Mix(0, list->VtxBuffer.Data, list->VtxBuffer.Size * sizeof(ImDrawVert));
    h = Mix(h, list->IdxBuffer.Data, list->IdxBuffer.Size * sizeof(ImDrawIdx));
    float cx0 = 1e30f, cy0 = 1e30f, cx1 = -1e30f, cy1 = -1e30f;
    bool draws = false;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      struct {
        ImVec4 clip;
        ImTextureID texture;
        unsigned int vtx, idx, count;
        const void* callback;
      } key{cmd.ClipRect, cmd.TextureId, cmd.VtxOffset, cmd.IdxOffset, cmd.ElemCount,
            reinterpret_cast<const void*>(cmd.UserCallback)};
      h = Mix(h, &key.clip, sizeof(key.clip));
      h = Mix(h, &key.texture, sizeof(key.texture));
      h = Mix(h, &key.vtx, sizeof(unsigned int) * 3);
      h = Mix(h, &key.callback, sizeof(key.callback));
      if (cmd.ElemCount == 0 && !cmd.UserCallback) continue;
      draws = true;
      cx0 = std::min(cx0, cmd.ClipRect.x);
      cy0 = std::min(cy0, cmd.ClipRect.y);
      cx1 = std::max(cx1, cmd.ClipRect.z);
      cy1 = std::max(cy1, cmd.ClipRect.w);
    }
    entry.hash = h;
    if (draws && list->VtxBuffer.Size > 0) {
      float vx0 = 1e30f, vy0 = 1e30f, vx1 = -1e30f, vy1 = -1e30f;
      for (const ImDrawVert& v : list->VtxBuffer) {
        vx0 = std::min(vx0, v.pos.x);
        vy0 = std::min(vy0, v.pos.y);
        vx1 = std::max(vx1, v.pos.x);
        vy1 = std::max(vy1, v.pos.y);
      }
      const float x0 = (std::max(vx0, cx0) - origin.x) * scale.x;
      const float y0 = (std::max(vy0, cy0) - origin.y) * scale.y;
      const float x1 = (std::min(vx1, cx1) - origin.x) * scale.x;
      const float y1 = (std::min(vy1, cy1) - origin.y) * scale.y;
      if (x1 > x0 && y1 > y0) {
        const int32_t ix0 = static_cast<int32_t>(std::floor(x0)) - 1;
        const int32_t iy0 = static_cast<int32_t>(std::floor(y0)) - 1;
        const int32_t ix1 = static_cast<int32_t>(std::ceil(x1)) + 1;
        const int32_t iy1 = static_cast<int32_t>(std::ceil(y1)) + 1;
        entry.box = Intersect(PixelBox{ix0, iy0, ix1 - ix0, iy1 - iy0}, display);
      }
    }
    covered = Bound(covered, entry.box);
    lists.push_back(entry);
  }

  // What changed: where a changed list was and is. When the covered area
  // itself moves, all of it (old and new) is drawn again, so that the
  // caller's copy of what lies under the overlay stays whole.
  PixelBox changed;
  if (resized || lists.size() != readback->lists_.size()) {
    changed = Bound(covered, readback->covered_);
  } else {
    for (size_t i = 0; i < lists.size(); ++i) {
      if (lists[i].hash != readback->lists_[i].hash || !(lists[i].box == readback->lists_[i].box)) {
        changed = Bound(changed, Bound(lists[i].box, readback->lists_[i].box));
      }
    }
  }
  if (!(covered == readback->covered_)) changed = Bound(changed, Bound(covered, readback->covered_));
  changed = Intersect(changed, display);

  // Without a target to draw in, nothing is captured: the caller clears
  // what the overlay showed (no stale pixels), and the next frame, finding
  // no lists to compare with, draws all of it again.
  const PixelBox draw = Intersect(changed, covered);
  const bool cpu = !readback->device_->HasOpenGL();
  if (!draw.empty() && !cpu) {
    Device* device = readback->device_;
    if (!device->MakeCurrent()) return;
    if (!readback->target_) readback->target_ = device->NewRenderTarget(width, height);
    if (!readback->target_) return;
  }
  readback->captured_ = true;
  readback->previous_covered_ = readback->covered_;
  readback->covered_ = covered;
  readback->changed_ = changed;
  readback->lists_ = std::move(lists);
  if (draw.empty()) return;
  if (cpu) {
    uint8_t* pixels = readback->pixels_.data();
    for (int32_t y = draw.y; y < draw.y + draw.h; ++y) {
      std::memset(pixels + size_t(y) * readback->stride() + size_t(draw.x) * 4, 0,
                  size_t(draw.w) * 4);
    }
    RasteriseDrawData(data, CpuFontId(), Cpu().font, pixels, readback->stride(), draw);
    ++readback->rasterised_;
    return;
  }
  Device* device = readback->device_;
  glBindFramebuffer(GL_FRAMEBUFFER, readback->target_->gl_framebuffer());
  glViewport(0, 0, width, height);
  glEnable(GL_SCISSOR_TEST);
  glScissor(draw.x, height - draw.y - draw.h, draw.w, draw.h);
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  // Only the box is rasterised: every command's clip rectangle is cut to it
  // for this draw (and given back after).
  const ImVec4 box((draw.x / scale.x) + origin.x, (draw.y / scale.y) + origin.y,
                   ((draw.x + draw.w) / scale.x) + origin.x, ((draw.y + draw.h) / scale.y) + origin.y);
  std::vector<ImVec4> saved;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
      saved.push_back(cmd.ClipRect);
      cmd.ClipRect = ImVec4(std::max(cmd.ClipRect.x, box.x), std::max(cmd.ClipRect.y, box.y),
                            std::min(cmd.ClipRect.z, box.z), std::min(cmd.ClipRect.w, box.w));
    }
  }
  // The library blends colour with source alpha and alpha with one: over a
  // transparent start this leaves premultiplied colour and coverage.
  ImGui_ImplOpenGL3_RenderDrawData(data);
  size_t i = 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    for (ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) cmd.ClipRect = saved[i++];
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  uint8_t* dst = readback->pixels_.data() + static_cast<size_t>(draw.y) * readback->stride() +
                 static_cast<size_t>(draw.x) * 4;
  device->ReadPixels(readback->target_.get(), draw.x, draw.y, draw.w, draw.h, dst,
                     readback->stride());
  ++readback->rasterised_;
}

}  // namespace gl_renderer
