/*
 * Draws the overlay's triangles into a BGRA image in memory. RasteriseDrawData walks the draw
 * commands in order, cuts each clip rectangle to the requested box and passes every index triple
 * through Convert to Triangle. Triangle tests pixel centres with integer edge functions, mixes
 * colour and texture coordinates by the same values, reads the texture through Sample and blends
 * onto what is there. The order of commands matters, because each triangle is blended over the
 * earlier ones.
 */
#include "platform/gl_renderer/imgui_cpu_raster.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"

namespace gl_renderer {

namespace {

// Positions in fixed point, 8 bits below the pixel: edge functions are
// exact, so two triangles that share an edge never both cover a pixel on
// it (no seam drawn twice) nor leave it out.
constexpr int kSubBits = 8;
// One pixel is 256 units, so the centre of pixel 10 is at 10 * 256 + 128 = 2688.
constexpr int64_t kOne = int64_t{1} << kSubBits;

struct Vertex {
  int64_t x, y;    // fixed point
  float u, v;
  float r, g, b, a;  // 0..1
};

// Takes a vertex from display coordinates to fixed-point pixels. With origin 100 and scale 2,
// position 101.25 is pixel 2.5, stored as 640.
Vertex Convert(const ImDrawVert& in, const ImVec2& origin, const ImVec2& scale) {
  Vertex out;
  out.x = std::llround(double(in.pos.x - origin.x) * scale.x * kOne);
  out.y = std::llround(double(in.pos.y - origin.y) * scale.y * kOne);
  out.u = in.uv.x;
  out.v = in.uv.y;
  out.r = ((in.col >> IM_COL32_R_SHIFT) & 0xFF) / 255.0f;
  out.g = ((in.col >> IM_COL32_G_SHIFT) & 0xFF) / 255.0f;
  out.b = ((in.col >> IM_COL32_B_SHIFT) & 0xFF) / 255.0f;
  out.a = ((in.col >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
  return out;
}

// Twice the signed area of the triangle a, b, p. The sign tells on which side of the line p lies,
// and zero means exactly on it.
int64_t Edge(const Vertex& a, const Vertex& b, int64_t px, int64_t py) {
  return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// Bilinear, clamped to the edge, as the GL samples the font atlas.
void Sample(const CpuTexture& t, float u, float v, float out[4]) {
  // Texel centres lie at half positions, so half a texel is taken off. In a texture 4 wide, u =
  // 0.375 gives x = 1.0, which is texel 1 with no mixing.
  const float x = u * t.width - 0.5f, y = v * t.height - 0.5f;
  const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
  const float fx = x - x0, fy = y - y0;
  auto texel = [&](int tx, int ty, int c) {
    // At u = 0 the left neighbour is column -1; clamping makes both neighbours column 0.
    tx = std::clamp(tx, 0, t.width - 1);
    ty = std::clamp(ty, 0, t.height - 1);
    return t.rgba[(size_t(ty) * t.width + tx) * 4 + c] / 255.0f;
  };
  for (int c = 0; c < 4; ++c) {
    const float top = texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx;
    const float bottom = texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx;
    out[c] = top * (1 - fy) + bottom * fy;
  }
}

uint8_t ToByte(float f) { return static_cast<uint8_t>(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); }

// A pixel on an edge belongs to the triangle only where that edge is a top
// or a left one (for the counter-clockwise order the caller makes).
bool TopLeft(const Vertex& a, const Vertex& b) {
  return (a.y == b.y && b.x < a.x) || b.y > a.y;
}

void Triangle(Vertex v0, Vertex v1, Vertex v2, const CpuTexture* texture, uint8_t* pixels,
              size_t stride, const PixelBox& clip) {
  int64_t area = Edge(v0, v1, v2.x, v2.y);
  // A triangle without area covers nothing, and the division for inv_area below needs a value
  // other than zero.
  if (area == 0) return;
  if (area < 0) {
    // Swapping two whole vertices turns the winding round, so that inside is where all three edge
    // values are positive; colours and texture coordinates move along.
    std::swap(v1, v2);
    area = -area;
  }
  const int64_t min_x = std::min({v0.x, v1.x, v2.x}), max_x = std::max({v0.x, v1.x, v2.x});
  const int64_t min_y = std::min({v0.y, v1.y, v2.y}), max_y = std::max({v0.y, v1.y, v2.y});
  // The shift rounds down for negative positions too. The bounds may take in a row or column too
  // many, which the test at the pixel centre rejects.
  const int x_begin = std::max<int64_t>(clip.x, min_x >> kSubBits);
  const int x_end = std::min<int64_t>(clip.x + clip.w, (max_x >> kSubBits) + 1);
  const int y_begin = std::max<int64_t>(clip.y, min_y >> kSubBits);
  const int y_end = std::min<int64_t>(clip.y + clip.h, (max_y >> kSubBits) + 1);
  if (x_begin >= x_end || y_begin >= y_end) return;
  const bool tl0 = TopLeft(v1, v2), tl1 = TopLeft(v2, v0), tl2 = TopLeft(v0, v1);
  // One colour and no texture read where all three agree (most of what
  // the overlay draws: filled rectangles on the atlas's white pixel).
  const bool flat = v0.r == v1.r && v0.r == v2.r && v0.g == v1.g && v0.g == v2.g &&
                    v0.b == v1.b && v0.b == v2.b && v0.a == v1.a && v0.a == v2.a &&
                    v0.u == v1.u && v0.u == v2.u && v0.v == v1.v && v0.v == v2.v;
  float flat_texel[4] = {1, 1, 1, 1};
  if (flat && texture) Sample(*texture, v0.u, v0.v, flat_texel);
  const float inv_area = 1.0f / static_cast<float>(area);
  for (int y = y_begin; y < y_end; ++y) {
    const int64_t py = (int64_t{y} << kSubBits) + kOne / 2;
    uint8_t* row = pixels + size_t(y) * stride;
    for (int x = x_begin; x < x_end; ++x) {
      const int64_t px = (int64_t{x} << kSubBits) + kOne / 2;
      const int64_t w0 = Edge(v1, v2, px, py), w1 = Edge(v2, v0, px, py), w2 = Edge(v0, v1, px, py);
      if (w0 < 0 || w1 < 0 || w2 < 0) continue;
      // A centre exactly on an edge is decided by the edge's direction. Two triangles of the same
      // winding run along a shared edge in opposite directions, so just one of them takes the
      // pixel.
      if ((w0 == 0 && !tl0) || (w1 == 0 && !tl1) || (w2 == 0 && !tl2)) continue;
      float r, g, b, a;
      if (flat) {
        r = v0.r * flat_texel[0];
        g = v0.g * flat_texel[1];
        b = v0.b * flat_texel[2];
        a = v0.a * flat_texel[3];
      } else {
        // The three edge values add up to the area, so each divided by it is the weight of the
        // vertex opposite that edge.
        const float b0 = w0 * inv_area, b1 = w1 * inv_area, b2 = 1.0f - b0 - b1;
        float t[4] = {1, 1, 1, 1};
        if (texture) Sample(*texture, v0.u * b0 + v1.u * b1 + v2.u * b2,
                            v0.v * b0 + v1.v * b1 + v2.v * b2, t);
        r = (v0.r * b0 + v1.r * b1 + v2.r * b2) * t[0];
        g = (v0.g * b0 + v1.g * b1 + v2.g * b2) * t[1];
        b = (v0.b * b0 + v1.b * b1 + v2.b * b2) * t[2];
        a = (v0.a * b0 + v1.a * b1 + v2.a * b2) * t[3];
      }
      if (a <= 0) continue;
      uint8_t* p = row + size_t(x) * 4;  // B, G, R, A
      const float keep = 1.0f - a;
      // White at alpha 0.5 over a cleared pixel gives 0.5 * 255 + 0.5, stored as 128, in all four
      // channels.
      p[0] = ToByte(b * a + p[0] / 255.0f * keep);
      p[1] = ToByte(g * a + p[1] / 255.0f * keep);
      p[2] = ToByte(r * a + p[2] / 255.0f * keep);
      p[3] = ToByte(a + p[3] / 255.0f * keep);
    }
  }
}

}  // namespace

// pixels is the start of the whole display image, not of the box, so the box has to lie inside
// that image.
void RasteriseDrawData(const ImDrawData* data, void* font_id, const CpuTexture& font,
                       uint8_t* pixels, size_t stride, const PixelBox& box) {
  if (!data || !pixels || box.empty()) return;
  const ImVec2 origin = data->DisplayPos;
  const ImVec2 scale = data->FramebufferScale;
  const bool have_font = font.rgba && font.width > 0 && font.height > 0;
  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) continue;  // the GL backend's state resets: nothing to draw
      // Rounds outwards to whole pixels: a clip from 10.4 to 20.2 covers columns 10 to 20.
      const int32_t x0 = static_cast<int32_t>(std::floor((cmd.ClipRect.x - origin.x) * scale.x));
      const int32_t y0 = static_cast<int32_t>(std::floor((cmd.ClipRect.y - origin.y) * scale.y));
      const int32_t x1 = static_cast<int32_t>(std::ceil((cmd.ClipRect.z - origin.x) * scale.x));
      const int32_t y1 = static_cast<int32_t>(std::ceil((cmd.ClipRect.w - origin.y) * scale.y));
      const PixelBox clip = Intersect(PixelBox{x0, y0, x1 - x0, y1 - y0}, box);
      if (clip.empty()) continue;
      const CpuTexture* texture =
          have_font && cmd.GetTexID() == font_id ? &font : nullptr;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + i;
        // The indices count from the command's own vertex offset, which lets one list hold more
        // vertices than a 16-bit index can reach.
        const ImDrawVert* vtx = list->VtxBuffer.Data + cmd.VtxOffset;
        Triangle(Convert(vtx[idx[0]], origin, scale), Convert(vtx[idx[1]], origin, scale),
                 Convert(vtx[idx[2]], origin, scale), texture, pixels, stride, clip);
      }
    }
  }
}

}  // namespace gl_renderer
