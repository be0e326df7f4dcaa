// A small GPU drawing layer in the shape the viewer's renderer uses: a
// device, a layer with drawables, command queues and buffers, render passes
// with encoders, buffers, textures, a shader library compiled at run time,
// pipeline states and a texture cache that turns pixel-buffer planes into
// textures. Backed by OpenGL 3.3 core on the view's own context.
//
// Threads: every call runs on the main thread (the thread that owns the
// view's context).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace window_x11 {
class OpenGLLayer;
class View;
}  // namespace window_x11

namespace video_buffers {
class PixelBuffer;
}

namespace gl_renderer {

enum class PixelFormat : uint32_t {
  kInvalid = 0,
  kR8Unorm = 10,
  kRG8Unorm = 30,
  kBGRA8Unorm = 80,
};

enum class LoadAction { kDontCare, kLoad, kClear };
enum class StoreAction { kDontCare, kStore };
enum class PrimitiveType { kTriangle, kTriangleStrip };
enum class VertexFormat { kFloat2 };
enum class VertexStepFunction { kPerVertex };

struct ClearColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
};

class Device;

// A 2-D texture; the drawable's texture stands for the window's framebuffer.
class Texture {
 public:
  ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  PixelFormat pixel_format() const { return format_; }
  bool is_framebuffer() const { return id_ == 0; }
  uint32_t gl_name() const { return id_; }
  // The framebuffer object that renders into this texture (0: none; the
  // drawable's texture renders into the window).
  uint32_t gl_framebuffer() const { return fbo_; }

 private:
  friend class Device;
  friend class TextureCache;
  friend class Drawable;
  Texture(uint32_t id, int32_t width, int32_t height, PixelFormat format)
      : id_(id), width_(width), height_(height), format_(format) {}
  uint32_t id_;
  uint32_t fbo_ = 0;
  int32_t width_;
  int32_t height_;
  PixelFormat format_;
};

class Buffer {
 public:
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  size_t length() const { return length_; }
  // Replaces bytes [offset, offset + length) of the buffer.
  void Write(size_t offset, const void* bytes, size_t length);
  uint32_t gl_name() const { return id_; }

 private:
  friend class Device;
  Buffer(uint32_t id, size_t length) : id_(id), length_(length) {}
  uint32_t id_;
  size_t length_;
};

// One entry point of a library: the stage's source text.
class Function {
 public:
  enum class Stage { kVertex, kFragment };
  const std::string& name() const { return name_; }
  Stage stage() const { return stage_; }
  const std::string& source() const { return source_; }

 private:
  friend class Library;
  Function(std::string name, Stage stage, std::string source)
      : name_(std::move(name)), stage_(stage), source_(std::move(source)) {}
  std::string name_;
  Stage stage_;
  std::string source_;
};

// Shader source with one section per entry point: each section starts with
// a line "//! vertex <name>" or "//! fragment <name>"; the text before the
// first section is shared by all of them. Every stage is compiled when the
// library is made.
class Library {
 public:
  std::unique_ptr<Function> NewFunction(const std::string& name) const;

 private:
  friend class Device;
  struct Entry {
    std::string name;
    Function::Stage stage;
    std::string source;
  };
  std::vector<Entry> entries_;
};

struct VertexAttributeDescriptor {
  VertexFormat format = VertexFormat::kFloat2;
  size_t offset = 0;
  size_t buffer_index = 0;
};
struct VertexBufferLayoutDescriptor {
  size_t stride = 0;
  size_t step_rate = 1;
  VertexStepFunction step_function = VertexStepFunction::kPerVertex;
};
struct VertexDescriptor {
  std::array<VertexAttributeDescriptor, 2> attributes;
  std::array<VertexBufferLayoutDescriptor, 1> layouts;
};

struct RenderPipelineDescriptor {
  const Function* vertex_function = nullptr;
  const Function* fragment_function = nullptr;
  VertexDescriptor vertex_descriptor;
  PixelFormat color_pixel_format = PixelFormat::kBGRA8Unorm;
  bool blending_enabled = false;
};

class RenderPipelineState {
 public:
  ~RenderPipelineState();
  RenderPipelineState(const RenderPipelineState&) = delete;
  RenderPipelineState& operator=(const RenderPipelineState&) = delete;

 private:
  friend class Device;
  friend class RenderCommandEncoder;
  RenderPipelineState() = default;
  uint32_t program_ = 0;
  uint32_t vertex_array_ = 0;
  VertexDescriptor vertex_descriptor_;
  bool blending_ = false;
};

struct RenderPassColorAttachment {
  const Texture* texture = nullptr;
  LoadAction load_action = LoadAction::kClear;
  StoreAction store_action = StoreAction::kStore;
  ClearColor clear_color;
};
struct RenderPassDescriptor {
  std::array<RenderPassColorAttachment, 1> color_attachments;
};

class CommandBuffer;

// Records the draws of one pass. Created from a command buffer; its load
// action applies when it is created.
class RenderCommandEncoder {
 public:
  ~RenderCommandEncoder();
  void SetRenderPipelineState(const RenderPipelineState* state);
  // Index 0: vertex data laid out as the pipeline's vertex descriptor says;
  // other indices: uniform blocks bound at that index.
  void SetVertexBuffer(const Buffer* buffer, size_t offset, size_t index);
  void SetFragmentTexture(const Texture* texture, size_t index);
  void DrawPrimitives(PrimitiveType type, size_t vertex_start, size_t vertex_count);
  void EndEncoding();
  // Names the draws between the two for GPU debuggers (where the driver
  // supports debug groups; otherwise nothing).
  void PushDebugGroup(const std::string& name);
  void PopDebugGroup();

 private:
  friend class CommandBuffer;
  RenderCommandEncoder(Device* device, const RenderPassDescriptor& pass);
  Device* device_;
  RenderPassDescriptor pass_;
  const RenderPipelineState* state_ = nullptr;
  bool ended_ = false;
  int debug_groups_ = 0;
};

class Drawable;

class CommandBuffer {
 public:
  std::unique_ptr<RenderCommandEncoder> RenderCommandEncoderWithDescriptor(
      const RenderPassDescriptor& pass);
  void PresentDrawable(Drawable* drawable) { present_ = drawable; }
  // Runs the recorded work and presents the drawable named for it.
  void Commit();

 private:
  friend class CommandQueue;
  explicit CommandBuffer(Device* device) : device_(device) {}
  Device* device_;
  Drawable* present_ = nullptr;
};

class CommandQueue {
 public:
  std::unique_ptr<CommandBuffer> NewCommandBuffer();

 private:
  friend class Device;
  explicit CommandQueue(Device* device) : device_(device) {}
  Device* device_;
};

// The GPU behind one view's context.
class Device {
 public:
  explicit Device(window_x11::OpenGLLayer* context);
  ~Device() = default;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Makes the context current on this thread; false without one.
  bool MakeCurrent();
  // False on a layer of a window made without OpenGL: nothing here works
  // there; the caller draws without GL.
  bool HasOpenGL() const;
  std::unique_ptr<CommandQueue> NewCommandQueue();
  // Default storage; `bytes` may be null (zero-filled).
  std::unique_ptr<Buffer> NewBuffer(const void* bytes, size_t length);
  // Null with `error` filled when a stage does not compile.
  std::unique_ptr<Library> NewLibraryWithSource(const std::string& source, std::string* error);
  std::unique_ptr<RenderPipelineState> NewRenderPipelineState(
      const RenderPipelineDescriptor& descriptor, std::string* error);
  // An offscreen BGRA texture that a render pass can draw into (its
  // colour attachment); null on failure.
  std::unique_ptr<Texture> NewRenderTarget(int32_t width, int32_t height);
  // Reads the rectangle (x, y from the top-left corner, clipped to the
  // texture) of a render target back as BGRA rows, top to bottom, into
  // `dst` at `stride` bytes a row. Waits for the draws before it.
  bool ReadPixels(const Texture* target, int32_t x, int32_t y, int32_t width, int32_t height,
                  uint8_t* dst, size_t stride);
  // The driver's renderer name (GL_RENDERER), e.g. "llvmpipe (LLVM 15.0.6,
  // 256 bits)"; empty without a context.
  std::string RendererName();
  window_x11::OpenGLLayer* context() const { return context_; }

 private:
  window_x11::OpenGLLayer* context_;
};

class Layer;

// The next image of a layer: its texture is the window's framebuffer.
class Drawable {
 public:
  Texture* texture() { return &texture_; }
  void Present();

 private:
  friend class Layer;
  Drawable(Layer* layer, int32_t width, int32_t height)
      : layer_(layer), texture_(0, width, height, PixelFormat::kBGRA8Unorm) {}
  Layer* layer_;
  Texture texture_;
};

// The drawing layer of a view.
class Layer {
 public:
  // The layer of `view`, or null when the view has no usable GL layer.
  static std::unique_ptr<Layer> FromView(window_x11::View* view);
  ~Layer();

  Device* device() const { return device_; }
  void set_device(Device* device) { device_ = device; }
  // A device for this layer's own context (the "default" device).
  Device* DefaultDevice();

  void set_pixel_format(PixelFormat format) { pixel_format_ = format; }
  PixelFormat pixel_format() const { return pixel_format_; }
  void set_framebuffer_only(bool value);
  void set_display_sync_enabled(bool value);
  void set_allows_next_drawable_timeout(bool value);

  // Bounds in points, and the drawable's size in pixels.
  double bounds_width() const;
  double bounds_height() const;
  int32_t drawable_width() const;
  int32_t drawable_height() const;

  // The drawable for the next frame; null when the context cannot be made
  // current (no window, or the window is gone).
  Drawable* NextDrawable();

 private:
  friend class Drawable;
  explicit Layer(window_x11::OpenGLLayer* gl) : gl_(gl) {}
  window_x11::OpenGLLayer* gl_;
  std::unique_ptr<Device> default_device_;
  Device* device_ = nullptr;
  PixelFormat pixel_format_ = PixelFormat::kBGRA8Unorm;
  std::unique_ptr<Drawable> drawable_;
};

// Turns planes of pixel buffers into textures. The plane's pixels are
// uploaded straight from the buffer's memory (no conversion, no copy of our
// own); textures are kept per plane size and reused frame after frame.
class TextureCache {
 public:
  static std::unique_ptr<TextureCache> Create(Device* device);
  ~TextureCache();

  // A texture of `format` (R8 for a luma plane, RG8 for an interleaved
  // chroma plane) holding plane `plane` of `buffer`, width x height pixels.
  // Valid until the next call for the same plane index. Null on failure.
  const Texture* CreateTextureFromImage(const video_buffers::PixelBuffer* buffer, PixelFormat format,
                                        int32_t width, int32_t height, size_t plane);
  // The texture of plane `plane` as the last call above left it, without
  // uploading anything: for a redraw of the same picture. Null when that
  // plane holds no texture of this format and size.
  const Texture* CachedTexture(PixelFormat format, int32_t width, int32_t height,
                               size_t plane) const;
  // Uploads made so far (one per plane of a picture).
  uint64_t uploads() const { return uploads_; }

 private:
  explicit TextureCache(Device* device) : device_(device) {}
  Device* device_;
  std::array<std::unique_ptr<Texture>, 2> planes_;
  uint64_t uploads_ = 0;
};

}  // namespace gl_renderer
