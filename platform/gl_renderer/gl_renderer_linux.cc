// The drawing layer over OpenGL 3.3 core on the SDL window's context.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/window_x11/window.h"
#include "platform/video_buffers/pixel_buffer.h"
#include "platform/gl_renderer/gl_renderer.h"

namespace gl_renderer {
namespace {

// Debug groups come with GL_KHR_debug, which a 3.3 context may lack.
// Asked once, with the first encoder's context current (every context of
// the process comes from the same driver).
bool HasDebugGroups() {
  // The lambda runs at the first call only; later calls read the stored answer, so PushDebugGroup
  // can ask for every group without walking the extension list again.
  static const bool has = [] {
    GLint count = 0;
    // A core profile context has no single extension string to search, so the names are fetched
    // one by one by index.
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
      if (name && std::string(name) == "GL_KHR_debug") return true;
    }
    return false;
  }();
  return has;
}

GLenum InternalFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::kR8Unorm:
      return GL_R8;
    case PixelFormat::kRG8Unorm:
      return GL_RG8;
    default:
      return GL_RGBA8;
  }
}
GLenum DataFormat(PixelFormat format) {
  switch (format) {
    case PixelFormat::kR8Unorm:
      return GL_RED;
    case PixelFormat::kRG8Unorm:
      return GL_RG;
    default:
      return GL_RGBA;
  }
}
// Has to agree with DataFormat: CreateTextureFromImage divides a plane's byte stride by this value
// to get the row length in pixels that GL expects.
int BytesPerPixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::kR8Unorm:
      return 1;
    case PixelFormat::kRG8Unorm:
      return 2;
    default:
      return 4;
  }
}

// Returns a shader that the caller must delete, or 0 with the compile log in *error when error is
// given. On success *error is left as it was.
GLuint CompileStage(GLenum stage, const std::string& source, std::string* error) {
  const GLuint shader = glCreateShader(stage);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok == GL_TRUE) return shader;
  char log[1024] = {0};
  // The log is cut to what fits the array; the size passed includes the terminating zero.
  glGetShaderInfoLog(shader, sizeof(log) - 1, nullptr, log);
  if (error) *error = log;
  glDeleteShader(shader);
  return 0;
}

}  // namespace

// Texture, Buffer, pipeline.

Texture::~Texture() {
  // Only textures from NewRenderTarget own a framebuffer; those of the texture cache leave fbo_ at
  // zero. The deletes act on the current GL context, so the owner has to make the right one
  // current first.
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (id_) glDeleteTextures(1, &id_);
}

Buffer::~Buffer() {
  if (id_) glDeleteBuffers(1, &id_);
}

void Buffer::Write(size_t offset, const void* bytes, size_t length) {
  // A write that does not fit is dropped whole, not shortened, and the caller is not told. For a
  // buffer of 64 bytes, offset 48 with length 16 is written, and length 17 at the same offset is
  // not.
  if (offset + length > length_) return;
  // The copy target is used because draws do not read from it: the vertex and uniform buffer
  // bindings that an encoder has set stay as they are.
  glBindBuffer(GL_COPY_WRITE_BUFFER, id_);
  glBufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset),
                  static_cast<GLsizeiptr>(length), bytes);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

RenderPipelineState::~RenderPipelineState() {
  if (vertex_array_) glDeleteVertexArrays(1, &vertex_array_);
  if (program_) glDeleteProgram(program_);
}

// Looks the name up in source order, so the first of two entries with the same name wins. The
// function carries the full stage source, and NewRenderPipelineState compiles it again from there.
// An unknown name gives null.
std::unique_ptr<Function> Library::NewFunction(const std::string& name) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) {
      return std::unique_ptr<Function>(new Function(entry.name, entry.stage, entry.source));
    }
  }
  return nullptr;
}

// Device.

Device::Device(window_x11::OpenGLLayer* context) : context_(context) {}

// GL calls act on whichever context is current, so the methods here that create or read GL objects
// go through this first and give up when it fails.
bool Device::MakeCurrent() { return context_ && context_->MakeCurrent(); }

// Asks about the context without making it current. The overlay backend uses the answer to choose
// between the GL renderer and rasterising on the CPU.
bool Device::HasOpenGL() const { return context_ && context_->valid(); }

std::unique_ptr<CommandQueue> Device::NewCommandQueue() {
  return std::unique_ptr<CommandQueue>(new CommandQueue(this));
}

std::unique_ptr<Buffer> Device::NewBuffer(const void* bytes, size_t length) {
  if (!MakeCurrent()) return nullptr;
  GLuint id = 0;
  glGenBuffers(1, &id);
  glBindBuffer(GL_COPY_WRITE_BUFFER, id);
  // Allocates the storage with undefined contents; bytes may be null for a buffer that is filled
  // later through Write. The length is fixed from here on, and Write checks against it.
  glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(length), nullptr, GL_DYNAMIC_DRAW);
  if (bytes) glBufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(length), bytes);
  glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
  return std::unique_ptr<Buffer>(new Buffer(id, length));
}

// Splits one text into several shader stages. A line such as "//! vertex quad" starts an entry
// named "quad"; the lines after it belong to that entry until the next marker, and the lines
// before the first marker are shared by all entries. Each entry is compiled once as a check, so a
// bad shader makes the whole library fail here and not when a pipeline is built.
std::unique_ptr<Library> Device::NewLibraryWithSource(const std::string& source,
                                                      std::string* error) {
  if (!MakeCurrent()) {
    if (error) *error = "no context";
    return nullptr;
  }
  auto library = std::unique_ptr<Library>(new Library());
  std::istringstream in(source);
  std::string line, shared;
  Library::Entry* current = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("//! ", 0) == 0) {
      // The four characters of the marker are cut off, so "//! vertex quad" leaves "vertex quad",
      // read as kind and name. The marker line itself does not go into the source.
      std::istringstream head(line.substr(4));
      std::string kind, name;
      head >> kind >> name;
      Library::Entry entry;
      entry.name = name;
      // Every kind other than "vertex" is taken as a fragment stage, a misspelt one included.
      entry.stage = kind == "vertex" ? Function::Stage::kVertex : Function::Stage::kFragment;
      library->entries_.push_back(entry);
      // Taken again after each push_back, because growing the vector may move the entries and
      // leave an older pointer dangling.
      current = &library->entries_.back();
      continue;
    }
    (current ? current->source : shared) += line + "\n";
  }
  for (Library::Entry& entry : library->entries_) {
    // "#version" must come first: the shared text starts with it.
    entry.source = shared + entry.source;
    const GLuint shader = CompileStage(
        entry.stage == Function::Stage::kVertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER,
        entry.source, error);
    if (!shader) return nullptr;
    // The compiled object was only a check; the library keeps source text and no GL objects.
    glDeleteShader(shader);
  }
  if (library->entries_.empty()) {
    if (error) *error = "no entry points";
    return nullptr;
  }
  return library;
}

std::unique_ptr<RenderPipelineState> Device::NewRenderPipelineState(
    const RenderPipelineDescriptor& descriptor, std::string* error) {
  if (!descriptor.vertex_function || !descriptor.fragment_function || !MakeCurrent()) {
    if (error) *error = "missing function or context";
    return nullptr;
  }
  const GLuint vs = CompileStage(GL_VERTEX_SHADER, descriptor.vertex_function->source(), error);
  const GLuint fs = CompileStage(GL_FRAGMENT_SHADER, descriptor.fragment_function->source(), error);
  // Both stages are compiled before either is tested, so one may have succeeded while the other
  // failed; that one is deleted here.
  if (!vs || !fs) {
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return nullptr;
  }
  auto state = std::unique_ptr<RenderPipelineState>(new RenderPipelineState());
  state->program_ = glCreateProgram();
  glAttachShader(state->program_, vs);
  glAttachShader(state->program_, fs);
  glLinkProgram(state->program_);
  // A shader still attached to a program is only marked for deletion and goes away with the
  // program, so both can be let go right after linking, whether it worked or not.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = GL_FALSE;
  glGetProgramiv(state->program_, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    char log[1024] = {0};
    glGetProgramInfoLog(state->program_, sizeof(log) - 1, nullptr, log);
    if (error) *error = log;
    // Returning destroys state, and its destructor deletes the program that failed to link.
    return nullptr;
  }
  // Uniform blocks and samplers are bound by their position in the source:
  // blocks at index 1 upwards (index 0 is the vertex data), samplers at the
  // texture units of their declaration order.
  glUseProgram(state->program_);
  GLint blocks = 0;
  glGetProgramiv(state->program_, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
  // Active block i gets binding point i + 1, the number SetVertexBuffer takes as its index: a
  // buffer set at index 1 feeds block 0, one set at index 2 feeds block 1.
  for (GLint i = 0; i < blocks; ++i) glUniformBlockBinding(state->program_, i, i + 1);
  // Only samplers named texture0 and texture1 are wired up, to the units that SetFragmentTexture
  // selects with index 0 and 1. A sampler that is absent, or that the linker removed as unused,
  // has location -1 and is passed over. glUniform1i writes to the program in use, hence the
  // glUseProgram before this loop.
  for (int unit = 0; unit < 2; ++unit) {
    const std::string name = "texture" + std::to_string(unit);
    const GLint location = glGetUniformLocation(state->program_, name.c_str());
    if (location >= 0) glUniform1i(location, unit);
  }
  glUseProgram(0);
  // A core profile draws nothing without a vertex array. It is empty for now: SetVertexBuffer
  // fills in the attributes once a buffer is known.
  glGenVertexArrays(1, &state->vertex_array_);
  state->vertex_descriptor_ = descriptor.vertex_descriptor;
  state->blending_ = descriptor.blending_enabled;
  return state;
}

// Makes a texture together with a framebuffer that draws into it. The contents are undefined until
// the first clear, and the texture and framebuffer bindings are back at 0 on return.
std::unique_ptr<Texture> Device::NewRenderTarget(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !MakeCurrent()) return nullptr;
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  // The default minifying filter reads mipmaps, and this texture has only level 0, so without this
  // line it would be incomplete for sampling.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glBindTexture(GL_TEXTURE_2D, 0);
  // From here the object owns the GL names, so the early return for an incomplete framebuffer
  // frees the texture and the framebuffer too.
  std::unique_ptr<Texture> texture(new Texture(id, width, height, PixelFormat::kBGRA8Unorm));
  glGenFramebuffers(1, &texture->fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, texture->fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, id, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) return nullptr;
  return texture;
}

// Copies a rectangle, given with its origin at the top left, into dst as BGRA. The part outside
// the target is cut off and its bytes in dst are left untouched; a rectangle wholly outside is a
// success that writes nothing. dst points at the pixel (x, y) of the request, even when that pixel
// lies outside.
bool Device::ReadPixels(const Texture* target, int32_t x, int32_t y, int32_t width,
                        int32_t height, uint8_t* dst, size_t stride) {
  if (!target || !target->fbo_ || !dst || !MakeCurrent()) return false;
  const int32_t x0 = std::max(0, x), y0 = std::max(0, y);
  const int32_t x1 = std::min(target->width(), x + width);
  const int32_t y1 = std::min(target->height(), y + height);
  if (x1 <= x0 || y1 <= y0) return true;
  // Moves dst by what was cut at the left and top. With x = -2 the copy starts at column 0, so dst
  // moves on by 2 pixels, 8 bytes.
  dst += static_cast<size_t>(y0 - y) * stride + static_cast<size_t>(x0 - x) * 4;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target->fbo_);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL counts rows from the bottom: read the band in one call, then put
  // its rows in screen order.
  const int32_t w = x1 - x0, h = y1 - y0;
  // GL takes the row length in pixels, so it can write straight into dst only when the stride is a
  // whole number of 4-byte pixels. Other strides go through a tightly packed copy.
  if (stride % 4 == 0) {
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(stride / 4));
    // The bottom edge of the band becomes the first GL row. In a target 100 high, screen rows 10
    // to 29 give y1 = 30, so the read starts at GL row 70 and ends at row 89.
    glReadPixels(x0, target->height() - y1, w, h, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 4);
    // Swaps rows from both ends towards the middle, w * 4 bytes each, so bytes of dst beside the
    // rectangle are not touched. With an odd height the middle row is already in place.
    for (int32_t top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
      uint8_t* a = dst + static_cast<size_t>(top) * stride;
      uint8_t* b = dst + static_cast<size_t>(bottom) * stride;
      std::memcpy(row.data(), a, row.size());
      std::memcpy(a, b, row.size());
      std::memcpy(b, row.data(), row.size());
    }
  } else {
    std::vector<uint8_t> band(static_cast<size_t>(w) * 4 * h);
    glReadPixels(x0, target->height() - y1, w, h, GL_BGRA, GL_UNSIGNED_BYTE, band.data());
    for (int32_t r = 0; r < h; ++r) {
      std::memcpy(dst + static_cast<size_t>(r) * stride,
                  band.data() + static_cast<size_t>(h - 1 - r) * w * 4, static_cast<size_t>(w) * 4);
    }
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  return glGetError() == GL_NO_ERROR;
}

std::string Device::RendererName() {
  if (!MakeCurrent()) return std::string();
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  return name ? std::string(name) : std::string();
}

// Command queue, buffer and encoder.

std::unique_ptr<CommandBuffer> CommandQueue::NewCommandBuffer() {
  return std::unique_ptr<CommandBuffer>(new CommandBuffer(device_));
}

// The encoder's constructor issues GL calls at once, so the context has to be current before it is
// made.
std::unique_ptr<RenderCommandEncoder> CommandBuffer::RenderCommandEncoderWithDescriptor(
    const RenderPassDescriptor& pass) {
  if (!device_->MakeCurrent()) return nullptr;
  return std::unique_ptr<RenderCommandEncoder>(new RenderCommandEncoder(device_, pass));
}

// The encoders have already issued their GL calls by now, so all that is left is to show the
// drawable. Clearing present_ makes a second Commit do nothing.
void CommandBuffer::Commit() {
  if (present_) present_->Present();
  present_ = nullptr;
}

// Opens the pass: binds the target, or the window's framebuffer when there is no texture, and
// clears it if asked. Without a texture the viewport is left as it was.
RenderCommandEncoder::RenderCommandEncoder(Device* device, const RenderPassDescriptor& pass)
    : device_(device), pass_(pass) {
  const RenderPassColorAttachment& color = pass_.color_attachments[0];
  glBindFramebuffer(GL_FRAMEBUFFER, color.texture ? color.texture->gl_framebuffer() : 0);
  if (color.texture) {
    glViewport(0, 0, color.texture->width(), color.texture->height());
  }
  if (color.load_action == LoadAction::kClear) {
    // The scissor box also limits glClear, so one left enabled by earlier drawing would clear only
    // part of the target.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(static_cast<GLfloat>(color.clear_color.red),
                 static_cast<GLfloat>(color.clear_color.green),
                 static_cast<GLfloat>(color.clear_color.blue),
                 static_cast<GLfloat>(color.clear_color.alpha));
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

RenderCommandEncoder::~RenderCommandEncoder() { EndEncoding(); }

// Has to come before SetVertexBuffer with index 0, which takes its layout from this state and
// records it in the vertex array bound here. The pointer is kept, so the state must outlive its
// use by the encoder.
void RenderCommandEncoder::SetRenderPipelineState(const RenderPipelineState* state) {
  state_ = state;
  if (!state) return;
  glUseProgram(state->program_);
  glBindVertexArray(state->vertex_array_);
  if (state->blending_) {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  } else {
    glDisable(GL_BLEND);
  }
}

// Index 0 is the vertex data; higher indices are uniform blocks, bound from offset to the end of
// the buffer. For those, offset must be less than the buffer's length and a multiple of the
// driver's uniform buffer offset alignment.
void RenderCommandEncoder::SetVertexBuffer(const Buffer* buffer, size_t offset, size_t index) {
  if (!buffer) return;
  if (index > 0) {
    glBindBufferRange(GL_UNIFORM_BUFFER, static_cast<GLuint>(index), buffer->gl_name(),
                      static_cast<GLintptr>(offset),
                      static_cast<GLsizeiptr>(buffer->length() - offset));
    return;
  }
  if (!state_) return;
  glBindBuffer(GL_ARRAY_BUFFER, buffer->gl_name());
  const VertexDescriptor& vd = state_->vertex_descriptor_;
  for (size_t i = 0; i < vd.attributes.size(); ++i) {
    const VertexAttributeDescriptor& a = vd.attributes[i];
    // The attribute's place in the descriptor is its shader location, so skipping one does not
    // renumber those after it. Each is read as two floats.
    if (a.buffer_index != 0) continue;
    glEnableVertexAttribArray(static_cast<GLuint>(i));
    glVertexAttribPointer(static_cast<GLuint>(i), 2, GL_FLOAT, GL_FALSE,
                          static_cast<GLsizei>(vd.layouts[0].stride),
                          reinterpret_cast<const void*>(offset + a.offset));
  }
}

void RenderCommandEncoder::SetFragmentTexture(const Texture* texture, size_t index) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(index));
  glBindTexture(GL_TEXTURE_2D, texture ? texture->gl_name() : 0);
}

void RenderCommandEncoder::DrawPrimitives(PrimitiveType type, size_t vertex_start,
                                          size_t vertex_count) {
  glDrawArrays(type == PrimitiveType::kTriangleStrip ? GL_TRIANGLE_STRIP : GL_TRIANGLES,
               static_cast<GLint>(vertex_start), static_cast<GLsizei>(vertex_count));
}

void RenderCommandEncoder::PushDebugGroup(const std::string& name) {
  // Without the extension nothing is counted either, so the matching PopDebugGroup returns early
  // and callers need not ask first.
  if (!HasDebugGroups()) return;
  glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(name.size()), name.data());
  ++debug_groups_;
}

void RenderCommandEncoder::PopDebugGroup() {
  if (debug_groups_ == 0) return;
  glPopDebugGroup();
  --debug_groups_;
}

void RenderCommandEncoder::EndEncoding() {
  // The destructor calls this as well, so an explicit call followed by destruction must close the
  // pass only once. Groups still open are popped, which keeps the driver's group stack balanced.
  if (ended_) return;
  ended_ = true;
  while (debug_groups_ > 0) PopDebugGroup();
  glBindVertexArray(0);
  glUseProgram(0);
}

// Layer and drawable.

std::unique_ptr<Layer> Layer::FromView(window_x11::View* view) {
  // A null view is accepted and gives a null layer.
  window_x11::OpenGLLayer* gl = view ? view->layer() : nullptr;
  // A window drawn with puts only has a layer without a context: its device
  // makes no GL objects.
  if (!gl || !(gl->valid() || gl->without_opengl())) return nullptr;
  return std::unique_ptr<Layer>(new Layer(gl));
}

Layer::~Layer() = default;

Device* Layer::DefaultDevice() {
  // Made at the first request and owned by the layer, so the pointer is good only as long as the
  // layer lives.
  if (!default_device_) default_device_ = std::make_unique<Device>(gl_);
  return default_device_.get();
}

void Layer::set_framebuffer_only(bool value) { gl_->set_framebuffer_only(value); }
void Layer::set_display_sync_enabled(bool value) { gl_->SetDisplaySyncEnabled(value); }
void Layer::set_allows_next_drawable_timeout(bool value) {
  gl_->set_allows_next_drawable_timeout(value);
}

double Layer::bounds_width() const { return gl_->frame().size.width; }
double Layer::bounds_height() const { return gl_->frame().size.height; }
int32_t Layer::drawable_width() const { return static_cast<int32_t>(gl_->drawable_size().width); }
int32_t Layer::drawable_height() const {
  return static_cast<int32_t>(gl_->drawable_size().height);
}

Drawable* Layer::NextDrawable() {
  if (!gl_->MakeCurrent()) return nullptr;
  // Replaces the drawable of the previous call, whose pointer is dangling from here on. The size
  // is read now, so a resize shows up with the next drawable.
  drawable_.reset(new Drawable(this, drawable_width(), drawable_height()));
  return drawable_.get();
}

void Drawable::Present() {
  glFlush();
  layer_->gl_->Present();
}

// Texture cache.

std::unique_ptr<TextureCache> TextureCache::Create(Device* device) {
  if (!device || !device->MakeCurrent()) return nullptr;
  return std::unique_ptr<TextureCache>(new TextureCache(device));
}

TextureCache::~TextureCache() {
  // The planes' textures are destroyed after this body, and their glDelete calls need the context
  // current.
  if (device_) device_->MakeCurrent();
}

// Copies one plane into the texture kept for it and returns that texture, which the cache owns.
// The next upload to the same plane overwrites it, or replaces it when size or format differ,
// which ends the older pointer. The context must already be current. width and height may be
// smaller than the plane, but a larger size gives null.
const Texture* TextureCache::CreateTextureFromImage(const video_buffers::PixelBuffer* buffer,
                                                    PixelFormat format, int32_t width,
                                                    int32_t height, size_t plane) {
  if (!buffer || plane >= planes_.size() || plane >= buffer->GetPlaneCount() || width <= 0 ||
      height <= 0 || width > buffer->GetWidthOfPlane(plane) ||
      height > buffer->GetHeightOfPlane(plane)) {
    return nullptr;
  }
  std::unique_ptr<Texture>& texture = planes_[plane];
  if (!texture || texture->width() != width || texture->height() != height ||
      texture->pixel_format() != format) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(InternalFormat(format)), width, height, 0,
                 DataFormat(format), GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture.reset(new Texture(id, width, height, format));
  }
  glBindTexture(GL_TEXTURE_2D, texture->gl_name());
  // Rows may start at any byte; the default alignment of 4 would make GL assume padding that the
  // plane may not have.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Lets GL skip the padding at the end of each row. A two-channel plane with 1984 bytes a row has
  // a row length of 992 pixels, even if only 960 are uploaded. It is set back to 0 below, since it
  // would also apply to later uploads elsewhere.
  glPixelStorei(GL_UNPACK_ROW_LENGTH,
                static_cast<GLint>(buffer->GetBytesPerRowOfPlane(plane) / BytesPerPixel(format)));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, DataFormat(format), GL_UNSIGNED_BYTE,
                  buffer->GetBaseAddressOfPlane(plane));
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, 0);
  ++uploads_;
  return texture.get();
}

// Finds what the last upload left for this plane without uploading again; a different size or
// format counts as not found.
const Texture* TextureCache::CachedTexture(PixelFormat format, int32_t width, int32_t height,
                                           size_t plane) const {
  if (plane >= planes_.size()) return nullptr;
  const Texture* texture = planes_[plane].get();
  if (!texture || texture->width() != width || texture->height() != height ||
      texture->pixel_format() != format) {
    return nullptr;
  }
  return texture;
}

}  // namespace gl_renderer
