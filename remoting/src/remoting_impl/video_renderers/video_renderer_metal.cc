/*
 * Draws the newest decoded picture and the overlay into the viewer's window. Draw stores a picture
 * under a lock and posts at most one pending redraw; the redraw, on the main thread, takes
 * whatever is newest by then. SetUpLayer chooses between two paths: OpenGL, with the picture as
 * two textures on a quad, or a software renderer that puts converted pictures on the window. Both
 * end in ReportViewport, which tells the observer where the picture lies when that has changed.
 */
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"

#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "api/scoped_refptr.h"
#include "api/sequence_checker.h"
#include "api/task_queue/pending_task_safety_flag.h"
#include "platform/gl_renderer/imgui_impl_gl.h"
#include "platform/window_x11/main_loop.h"
#include "platform/window_x11/window.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_software.h"

namespace remoting {
namespace {

// Four packed floats, 16 bytes. The pipeline's vertex layout in SetUpLayer repeats these offsets
// (position at 0, texture coordinates at 8), so the two must change together.
struct Vertex {
  float x, y, u, v;
};
// The picture's top row is drawn at the top of the layer.
constexpr Vertex kQuad[4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {-1, 1, 0, 0}, {1, 1, 1, 0}};

// Copied byte for byte into the shader's std140 block, where two vec2 members also lie at offsets
// 0 and 8. A new member has to follow std140 alignment on both sides.
struct Uniforms {
  float scale[2];
  float pan[2];
};

// BT.709 video range to RGB. The shared text first, then one section per
// entry point.
constexpr char kShaderSource[] = R"(#version 330 core
//! vertex vertex_main
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 texcoord;
layout(std140) uniform Uniforms {
  vec2 scale;
  vec2 pan;
};
out vec2 v_texcoord;
void main() {
  gl_Position = vec4(position * scale, 0.0, 1.0);
  v_texcoord = texcoord;
}
//! fragment fragment_main
in vec2 v_texcoord;
out vec4 color;
uniform sampler2D texture0;  // luma
uniform sampler2D texture1;  // Cb, Cr
void main() {
  float y = texture(texture0, v_texcoord).r - 16.0 / 255.0;
  vec2 uv = texture(texture1, v_texcoord).rg - vec2(0.5);
  float u = uv.x;
  float v = uv.y;
  color = vec4(1.164 * y + 1.793 * v,
               1.164 * y - 0.213 * u - 0.533 * v,
               1.164 * y + 2.112 * u,
               1.0);
}
)";

// The shader reads NV12: an I420 picture (the software decoders') is
// interleaved into a buffer from `pool` before its upload.
video_buffers::PixelBufferRef AsNv12(const video_buffers::PixelBufferRef& picture,
                                     std::unique_ptr<video_buffers::PixelBufferPool>* pool) {
  // Any other format passes through as a second reference to the same picture, without a copy.
  if (picture->GetPixelFormat() != video_buffers::PixelFormat::kI420) return picture;
  const int32_t w = picture->GetWidth(), h = picture->GetHeight();
  // The caller owns the pool, so it lasts from frame to frame and is replaced only when the
  // picture's size changes.
  if (!*pool || (*pool)->width() != w || (*pool)->height() != h) {
    *pool = std::make_unique<video_buffers::PixelBufferPool>(w, h,
                                                             video_buffers::PixelFormat::kNV12, 1);
  }
  video_buffers::PixelBufferRef nv12 = (*pool)->CreatePixelBuffer();
  // An empty result leaves DrawOnMain without textures, and that frame shows only the clear colour
  // and the overlay.
  if (!nv12) return {};
  // Copied row by row because the two buffers may pad their rows differently.
  for (int32_t r = 0; r < h; ++r) {
    std::memcpy(nv12->GetBaseAddressOfPlane(0) + r * nv12->GetBytesPerRowOfPlane(0),
                picture->GetBaseAddressOfPlane(0) + r * picture->GetBytesPerRowOfPlane(0),
                static_cast<size_t>(w));
  }
  for (int32_t r = 0; r < nv12->GetHeightOfPlane(1); ++r) {
    const uint8_t* cb = picture->GetBaseAddressOfPlane(1) + r * picture->GetBytesPerRowOfPlane(1);
    const uint8_t* cr = picture->GetBaseAddressOfPlane(2) + r * picture->GetBytesPerRowOfPlane(2);
    uint8_t* uv = nv12->GetBaseAddressOfPlane(1) + r * nv12->GetBytesPerRowOfPlane(1);
    for (int32_t c = 0; c < nv12->GetWidthOfPlane(1); ++c) {
      // Cb 90, 91 and Cr 240, 241 become 90, 240, 91, 241, so the two-channel texture gives Cb in
      // red and Cr in green, as the shader reads them.
      uv[2 * c] = cb[c];
      uv[2 * c + 1] = cr[c];
    }
  }
  return nv12;
}

// Whether the GL is a software rasteriser (Mesa's llvmpipe, softpipe or
// swrast, and the like), where drawing a picture costs more than putting it.
bool IsSoftwareRenderer(const std::string& name) {
  // Lower-cased first, then searched for anywhere in the name, since drivers add versions and
  // other details around the word.
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"llvmpipe", "softpipe", "software rasterizer", "swrast", "software"}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

const char* VideoRendererMetal::DrawingPathName(DrawingPath path) {
  return path == DrawingPath::kSharedMemoryPut ? "put" : "gl";
}

// The counters live in the software renderer, so on the OpenGL path these three read 0.
uint64_t VideoRendererMetal::conversions_for_testing() const {
  return software_ ? software_->conversions() : 0;
}
uint64_t VideoRendererMetal::puts_for_testing() const { return software_ ? software_->puts() : 0; }
uint64_t VideoRendererMetal::overlay_rasterised_for_testing() const {
  return software_ ? software_->overlay_rasterised() : 0;
}

// A 1600 x 1000 picture in a 1500 x 900 view has aspect 1.6 against 1.667, so scale_x is 0.96 and
// the rectangle is 1440 x 900 at x 30, y 0.
VideoRendererMetal::Placement VideoRendererMetal::ComputePlacement(double w, double h,
                                                                   double view_width,
                                                                   double view_height,
                                                                   bool letter_box) {
  return PlaceVideo(w, h, view_width, view_height, letter_box);
}

// What ties the renderer to the main thread. The flag is reference counted and each posted redraw
// holds its own reference, so it can still be asked after the renderer is gone.
struct VideoRendererMetal::MainThread {
  // Detached so that the constructing thread is not taken for the main thread.
  MainThread() { checker.Detach(); }
  // Bound by the first Init, redraw or destruction.
  webrtc::SequenceChecker checker;
  // Guards the posted redraws; cleared by the destruction.
  const rtc::scoped_refptr<webrtc::PendingTaskSafetyFlag> safety =
      webrtc::PendingTaskSafetyFlag::CreateDetached();
};

VideoRendererMetal::VideoRendererMetal() : main_thread_(std::make_unique<MainThread>()) {}

VideoRendererMetal::~VideoRendererMetal() {
  RTC_DCHECK_RUN_ON(&main_thread_->checker);
  // Redraws run on this same thread, so none can be halfway through here; those still queued find
  // the flag cleared and return without touching the renderer.
  main_thread_->safety->SetNotAlive();
  // The GPU objects belong to the view's context.
  if (platform_ && platform_->layer && platform_->layer->device()) {
    platform_->layer->device()->MakeCurrent();
  }
  // The software renderer was made with the device and draws through the layer that platform_
  // holds, so it goes first.
  software_.reset();
  platform_.reset();
}

// Read again at each redraw, so a changed letter-box setting shows with the next one; no redraw is
// requested here.
void VideoRendererMetal::OnUserConfigChanged(const UserConfig& config) { config_ = config; }

// ReportViewport calls the observer under the same lock, so once this returns the previous
// observer gets no further calls and may be destroyed.
void VideoRendererMetal::SetVideoViewportObserver(VideoViewportObserver* observer) {
  std::lock_guard<std::mutex> lock(observer_lock_);
  if (observer == observer_) return;
  observer_ = observer;
  // A new observer (the core makes a new input handler for every data
  // channel) has heard nothing yet: the next redraw reports to it.
  reported_x_ = reported_y_ = reported_width_ = reported_height_ = 0;
  reported_video_width_ = reported_video_height_ = 0;
}

// True does not mean that drawing is possible yet: a view waiting for its window also gives true,
// and a set-up failure then shows only in the log.
bool VideoRendererMetal::Init(void* view) {
  RTC_DCHECK_RUN_ON(&main_thread_->checker);
  view_ = static_cast<window_x11::View*>(view);
  if (view_ && !view_->window() && view_->wants_layer()) {
    // The view gets its layer when it enters its window; the first redraw
    // finishes the set-up then.
    layer_pending_ = true;
    return true;
  }
  return SetUpLayer();
}

bool VideoRendererMetal::SetUpLayer() {
  RTC_DCHECK_RUN_ON(&main_thread_->checker);
  // Cleared before anything can fail, so a failed late set-up is not tried again at every redraw.
  layer_pending_ = false;
  auto layer = gl_renderer::Layer::FromView(view_);
  if (!layer) {
    spdlog::error("Layer is not CAMetalLayer!");
    return false;
  }
  spdlog::info("Layer set");
  // Built in a local and moved into platform_ only when complete. Each failing return therefore
  // leaves platform_ null, which DrawOnMain takes as nothing to draw on.
  auto platform = std::make_unique<Platform>();
  if (!layer->device()) {
    spdlog::info("Layer device not set, using default");
    layer->set_device(layer->DefaultDevice());
  }
  // Taken before the layer is moved into the platform, after which the local pointer is empty.
  gl_renderer::Device* device = layer->device();
  // Must match the pipeline descriptor's colour format below.
  layer->set_pixel_format(gl_renderer::PixelFormat::kBGRA8Unorm);
  layer->set_framebuffer_only(false);
  layer->set_display_sync_enabled(false);
  layer->set_allows_next_drawable_timeout(false);

  // A window made without OpenGL (its GL would be a software rasteriser):
  // pictures are put, and no GL object is made.
  if (!device->HasOpenGL()) {
    software_ = VideoRendererSoftware::Create(view_, device);
    // Fatal here, since there is no OpenGL to fall back on; the later attempt in this method only
    // warns.
    if (!software_) {
      spdlog::error("Drawing path: the window has no OpenGL and takes no X put");
      return false;
    }
    platform->layer = std::move(layer);
    platform_ = std::move(platform);
    device_ = device;
    path_ = DrawingPath::kSharedMemoryPut;
    spdlog::info("Drawing path: X {}put of CPU-converted pictures (no OpenGL: the X server has "
                 "no direct rendering)",
                 software_->shared_memory() ? "shared-memory " : "");
    return true;
  }

  platform->queue = device->NewCommandQueue();
  platform->texture_cache = gl_renderer::TextureCache::Create(device);
  if (!platform->texture_cache) {
    spdlog::error("Failed to create CVMetalTextureCache");
    return false;
  }
  // The quad never changes and is filled once. The uniform buffer starts without data and is
  // written for each frame that draws a picture.
  platform->vertex_buffer = device->NewBuffer(kQuad, sizeof(kQuad));
  platform->uniform_buffer = device->NewBuffer(nullptr, sizeof(Uniforms));
  std::string error;
  auto library = device->NewLibraryWithSource(kShaderSource, &error);
  if (!library) {
    spdlog::error("Failed to compile Metal library");
    spdlog::error("{}", error);
    return false;
  }
  // These names must match the section markers in kShaderSource.
  auto vertex_function = library->NewFunction("vertex_main");
  auto fragment_function = library->NewFunction("fragment_main");

  gl_renderer::RenderPipelineDescriptor descriptor;
  descriptor.vertex_function = vertex_function.get();
  descriptor.fragment_function = fragment_function.get();
  // Both attributes read buffer 0, at byte offsets 0 and 8 within a 16-byte vertex: the second
  // vertex starts at byte 16 and its texture coordinates at 24. The indices 0 and 1 are the
  // shader's layout locations.
  descriptor.vertex_descriptor.attributes[0] = {gl_renderer::VertexFormat::kFloat2, 0, 0};
  descriptor.vertex_descriptor.attributes[1] = {gl_renderer::VertexFormat::kFloat2, 8, 0};
  descriptor.vertex_descriptor.layouts[0] = {sizeof(Vertex), 1,
                                             gl_renderer::VertexStepFunction::kPerVertex};
  descriptor.color_pixel_format = gl_renderer::PixelFormat::kBGRA8Unorm;
  platform->pipeline = device->NewRenderPipelineState(descriptor, &error);
  if (!platform->pipeline) {
    spdlog::error("Failed to create pipeline state");
    spdlog::error("{}", error);
    return false;
  }
  platform->layer = std::move(layer);
  platform_ = std::move(platform);
  device_ = device;

  // Decided once: where the GL draws in software, the picture is put on
  // the window instead.
  const std::string gl_name = device->RendererName();
  const char* forced = getenv("VELMORA_VIEWER_DRAW");
  const std::string force = forced ? forced : "";
  // "put" chooses the put on any driver and "gl" rules it out; otherwise the driver's name
  // decides. With llvmpipe and the variable unset this is true, with llvmpipe and "gl" it is
  // false.
  const bool put = force == "put" || (force != "gl" && IsSoftwareRenderer(gl_name));
  if (put) {
    // The OpenGL objects already exist at this point, so a null result simply leaves the GL path
    // in use.
    software_ = VideoRendererSoftware::Create(view_, device);
    if (!software_) {
      spdlog::warn("Drawing path: the window takes no X put, drawing with OpenGL instead");
    }
  }
  path_ = software_ ? DrawingPath::kSharedMemoryPut : DrawingPath::kOpenGL;
  if (software_) {
    spdlog::info("Drawing path: X {}put of CPU-converted pictures (GL renderer \"{}\"{})",
                 software_->shared_memory() ? "shared-memory " : "", gl_name,
                 force.empty() ? "" : ", forced");
  } else {
    spdlog::info("Drawing path: OpenGL (GL renderer \"{}\"{})", gl_name,
                 force.empty() ? "" : ", forced");
  }
  return true;
}

// A null resource, or one of another type, keeps the stored picture and only asks for a redraw.
// The result is always true: it says that the request was taken, not that anything was drawn.
bool VideoRendererMetal::Draw(const VideoResourceInterface* resource) {
  if (resource && resource->GetType() == VideoResourceInterface::kTypePixelBuffer) {
    auto* buffer = static_cast<video_buffers::PixelBuffer*>(resource->GetResource());
    // The reference is taken before the lock, to keep the locked part short, and holds the buffer
    // after the caller lets go of its resource.
    video_buffers::PixelBufferRef kept = video_buffers::PixelBufferRef::Retain(buffer);
    std::lock_guard<std::mutex> lock(frame_lock_);
    newest_ = std::move(kept);
    // Changed under the same lock as the picture, so a redraw never pairs a new picture with the
    // old flag.
    newest_uploaded_ = false;
  }
  // Only the call that turns the flag from false to true posts. Three pictures arriving before the
  // main loop gets round to it cause one redraw, which shows the third.
  if (!redraw_posted_.exchange(true)) {
    // The flag is captured by value because the renderer may be gone when the task runs; nothing
    // of `this` may be touched before the check.
    window_x11::MainLoop::Shared().PostTask([this, safety = main_thread_->safety] {
      if (!safety->alive()) return;
      // Cleared before drawing. A picture that arrives during the drawing then posts a redraw of
      // its own; cleared afterwards, it could stay unseen until the next Draw.
      redraw_posted_ = false;
      DrawOnMain();
    });
  }
  return true;
}

// One frame on the OpenGL path: clear, picture, overlay, present. The order matters, as the
// overlay loads what the picture's encoder left in the drawable.
void VideoRendererMetal::DrawOnMain() {
  RTC_DCHECK_RUN_ON(&main_thread_->checker);
  // Finishes an Init that came before the view had its layer.
  if (!platform_ && layer_pending_ && view_ && view_->layer()) SetUpLayer();
  if (!platform_ || !platform_->layer) {
    spdlog::info("Layer not set");
    return;
  }
  if (software_) return DrawOnMainSoftware();
  gl_renderer::Layer* layer = platform_->layer.get();
  gl_renderer::Drawable* drawable = layer->NextDrawable();
  // Left before the picture's flag is touched, so a new picture still counts as new at the next
  // redraw.
  if (!drawable) {
    spdlog::info("No current drawable");
    return;
  }
  video_buffers::PixelBufferRef picture;
  bool uploaded;
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    picture = newest_;
    uploaded = newest_uploaded_;
    // Set here and not after the upload: Draw may store a newer picture meanwhile, and setting the
    // flag then would mark that one as uploaded though it never was.
    newest_uploaded_ = true;
  }
  gl_renderer::RenderPassDescriptor pass;
  pass.color_attachments[0].texture = drawable->texture();
  pass.color_attachments[0].load_action = gl_renderer::LoadAction::kClear;
  pass.color_attachments[0].store_action = gl_renderer::StoreAction::kStore;
  // Opaque black, which is also what the letter-box bars show, as the quad does not cover them.
  pass.color_attachments[0].clear_color = {0, 0, 0, 1};
  auto command_buffer = platform_->queue->NewCommandBuffer();

  if (picture && (picture->GetPixelFormat() == video_buffers::PixelFormat::kNV12 ||
                  picture->GetPixelFormat() == video_buffers::PixelFormat::kI420)) {
    const int32_t w = picture->GetWidth();
    const int32_t h = picture->GetHeight();
    // A picture is uploaded once; redraws without a new one (the overlay's)
    // draw the textures that already hold it.
    gl_renderer::TextureCache* cache = platform_->texture_cache.get();
    // The lookup names format, size and plane but no picture, so an older picture of the same size
    // would match as well. The flag is what keeps a new picture from being drawn with old
    // textures.
    const gl_renderer::Texture* luma =
        uploaded ? cache->CachedTexture(gl_renderer::PixelFormat::kR8Unorm, w, h, 0) : nullptr;
    const gl_renderer::Texture* chroma =
        uploaded ? cache->CachedTexture(gl_renderer::PixelFormat::kRG8Unorm, w / 2, h / 2, 1) : nullptr;
    // Also reached when the flag says uploaded but a texture is missing, for instance after a
    // failed upload. Both planes are then made anew, so luma and chroma come from the same
    // picture.
    if (!luma || !chroma) {
      const video_buffers::PixelBufferRef nv12 = AsNv12(picture, &nv12_pool_);
      luma = nv12 ? cache->CreateTextureFromImage(nv12.get(), gl_renderer::PixelFormat::kR8Unorm, w, h, 0)
                  : nullptr;
      // Chroma has half the size each way: 960 x 540 for a 1920 x 1080 picture.
      chroma = nv12 ? cache->CreateTextureFromImage(nv12.get(), gl_renderer::PixelFormat::kRG8Unorm,
                                                    w / 2, h / 2, 1)
                    : nullptr;
    }
    auto encoder = command_buffer->RenderCommandEncoderWithDescriptor(pass);
    // Without both textures the encoder is still opened and ended, so the frame is cleared rather
    // than left undefined.
    if (encoder && luma && chroma) {
      encoder->SetRenderPipelineState(platform_->pipeline.get());
      encoder->SetVertexBuffer(platform_->vertex_buffer.get(), 0, 0);
      const double view_width = layer->bounds_width();
      const double view_height = layer->bounds_height();
      const Placement placement =
          ComputePlacement(w, h, view_width, view_height, config_.letter_box_enabled);
      // The quad spans -1 to 1, so a scale_x of 0.96 draws from -0.96 to 0.96: in a view 1500
      // points wide that leaves a bar of 30 on each side.
      const Uniforms uniforms = {{placement.scale_x, placement.scale_y}, {0, 0}};
      platform_->uniform_buffer->Write(0, &uniforms, sizeof(uniforms));
      // The scale places the picture in the whole drawable; the viewport
      // is what the input side needs to map pointer positions.
      ReportViewport(placement, static_cast<uint64_t>(w), static_cast<uint64_t>(h));
      encoder->SetVertexBuffer(platform_->uniform_buffer.get(), 0, 1);
      encoder->SetFragmentTexture(luma, 0);
      encoder->SetFragmentTexture(chroma, 1);
      // Four strip vertices make two triangles sharing the diagonal, which fill the rectangle.
      encoder->DrawPrimitives(gl_renderer::PrimitiveType::kTriangleStrip, 0, 4);
    }
    // Ended before the overlay runs, since that opens an encoder of its own on the same command
    // buffer.
    if (encoder) encoder->EndEncoding();
  } else {
    // No picture yet: the pass still clears, so the overlay never draws
    // over stale content of an earlier frame.
    auto encoder = command_buffer->RenderCommandEncoderWithDescriptor(pass);
    if (encoder) encoder->EndEncoding();
  }
  // Dropped early, so a picture that Draw has replaced meanwhile is not held through the overlay
  // and the present.
  picture = video_buffers::PixelBufferRef();

  // With the clear action left in place, the overlay's encoder would wipe the picture.
  pass.color_attachments[0].load_action = gl_renderer::LoadAction::kLoad;
  // The overlay's hook: drawn over the video in the same frame. Until an
  // overlay pass is set there is nothing to draw.
  if (gui_render_pass_) {
    // overlay_readback stays null, which marks this as the GPU path. The context and the pass live
    // on this stack frame, so the overlay must not keep pointers to them.
    GuiRenderPass::RenderPassContext context{command_buffer.get(), &pass};
    gui_render_pass_->DrawGui(&context);
  }
  command_buffer->PresentDrawable(drawable);
  command_buffer->Commit();
}

// The software counterpart of DrawOnMain, with the same hand-over of picture and flag under the
// lock.
void VideoRendererMetal::DrawOnMainSoftware() {
  video_buffers::PixelBufferRef picture;
  bool converted;
  {
    std::lock_guard<std::mutex> lock(frame_lock_);
    picture = newest_;
    converted = newest_uploaded_;
    newest_uploaded_ = true;
  }
  // The third argument tells whether the picture is new, so a redraw for the overlay alone can do
  // without another conversion. The picture is empty until the first one arrives.
  software_->Draw(platform_->layer.get(), picture, !converted, config_.letter_box_enabled,
                  gui_render_pass_,
                  [this](const Placement& placement, uint64_t width, uint64_t height) {
                    ReportViewport(placement, width, height);
                  });
}

void VideoRendererMetal::ReportViewport(const Placement& p, uint64_t video_width,
                                        uint64_t video_height) {
  std::lock_guard<std::mutex> lock(observer_lock_);
  // Nothing is recorded without an observer, so one set later still gets its first report.
  if (!observer_) return;
  // A steady stream in an unchanged window causes one call, not one per frame. The picture's size
  // counts too: going from 1920 x 1080 to 1280 x 720 keeps the rectangle but is reported.
  if (p.x == reported_x_ && p.y == reported_y_ && p.width == reported_width_ &&
      p.height == reported_height_ && video_width == reported_video_width_ &&
      video_height == reported_video_height_) {
    return;
  }
  // Called with observer_lock_ held, so the observer must not call SetVideoViewportObserver from
  // here: the mutex is not recursive.
  observer_->OnVideoViewportChanged(p.x, p.y, p.width, p.height, static_cast<int32_t>(video_width),
                                    static_cast<int32_t>(video_height));
  reported_x_ = p.x;
  reported_y_ = p.y;
  reported_width_ = p.width;
  reported_height_ = p.height;
  reported_video_width_ = video_width;
  reported_video_height_ = video_height;
}

bool VideoRendererMetal::ToggleFullscreen() {
  RTC_DCHECK_RUN_ON(&main_thread_->checker);
  // Without a window nothing is toggled and the last known state is returned.
  window_x11::Window* window = view_ ? view_->window() : nullptr;
  if (window) {
    window->ToggleFullScreen();
    // Read once the toggle has taken effect, not before.
    fullscreen_ = window->IsFullScreen();
  }
  return fullscreen_;
}

}  // namespace remoting
