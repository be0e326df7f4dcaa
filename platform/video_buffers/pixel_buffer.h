// Reference-counted picture buffers in the layouts the media pipeline uses:
// bi-planar 4:2:0 (NV12: a luma plane and an interleaved Cb/Cr plane),
// three-plane 4:2:0 (I420: luma, Cb, Cr, as software decoders give it) and
// packed BGRA. Buffers can come from a pool that recycles their memory, or
// lie over planes that another owner keeps (a decoder's picture, uncopied).
//
// Thread-safety: reference counting is atomic; the pixels themselves are
// written by one producer before the buffer is handed on and only read
// afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace video_buffers {

enum class PixelFormat : uint32_t {
  kNV12 = 0x34323076,  // '420v': 8-bit bi-planar 4:2:0, video range
  kBGRA = 0x42475241,  // 'BGRA'
  kI420 = 0x79343230,  // 'y420': 8-bit three-plane 4:2:0, video range
};

class PixelBufferPool;

class PixelBuffer {
 public:
  // A new buffer with one reference held by the caller; null for a zero or
  // oversized picture.
  static PixelBuffer* Create(int32_t width, int32_t height, PixelFormat format);

  // One plane in memory another owner keeps.
  struct ExternalPlane {
    uint8_t* data = nullptr;
    size_t stride = 0;
  };
  // A buffer with one reference over `planes`, one for each plane of the
  // format, each with rows of at least the plane's width; `keeper` holds
  // their memory and is dropped with the last reference. Null for an
  // invalid size or planes.
  static PixelBuffer* Wrap(int32_t width, int32_t height, PixelFormat format,
                           const std::vector<ExternalPlane>& planes, std::shared_ptr<void> keeper);

  void Retain();
  // Drops one reference; the last one frees the buffer (or gives its memory
  // back to the pool it came from).
  void Release();

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }
  PixelFormat GetPixelFormat() const { return format_; }
  size_t GetPlaneCount() const { return planes_.size(); }
  uint8_t* GetBaseAddressOfPlane(size_t plane);
  const uint8_t* GetBaseAddressOfPlane(size_t plane) const;
  size_t GetBytesPerRowOfPlane(size_t plane) const;
  // Width and height of a plane in its own samples (chroma pairs for the
  // NV12 Cb/Cr plane, 2 bytes each).
  int32_t GetWidthOfPlane(size_t plane) const;
  int32_t GetHeightOfPlane(size_t plane) const;

  int RetainCountForTesting() const { return refs_.load(); }

 private:
  friend class PixelBufferPool;
  struct Plane {
    uint8_t* external = nullptr;  // a wrapped buffer's plane
    size_t offset = 0;
    size_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;
  };
  struct PoolState;

  PixelBuffer(int32_t width, int32_t height, PixelFormat format, std::vector<uint8_t> storage,
              std::shared_ptr<PoolState> pool);
  ~PixelBuffer() = default;
  // Byte size and plane layout of a picture; false for invalid sizes.
  static bool Layout(int32_t width, int32_t height, PixelFormat format, std::vector<Plane>* planes,
                     size_t* total);

  std::atomic<int> refs_{1};
  int32_t width_;
  int32_t height_;
  PixelFormat format_;
  std::vector<Plane> planes_;
  std::vector<uint8_t> storage_;
  std::shared_ptr<PoolState> pool_;
  std::shared_ptr<void> keeper_;  // a wrapped buffer's memory
};

// Owning handle: holds one reference while it lives.
class PixelBufferRef {
 public:
  PixelBufferRef() = default;
  // Takes over a reference the caller already holds.
  static PixelBufferRef Adopt(PixelBuffer* buffer) { return PixelBufferRef(buffer); }
  // Takes one more reference.
  static PixelBufferRef Retain(PixelBuffer* buffer) {
    if (buffer) buffer->Retain();
    return PixelBufferRef(buffer);
  }
  PixelBufferRef(const PixelBufferRef& other) : buffer_(other.buffer_) {
    if (buffer_) buffer_->Retain();
  }
  PixelBufferRef(PixelBufferRef&& other) noexcept : buffer_(std::exchange(other.buffer_, nullptr)) {}
  PixelBufferRef& operator=(PixelBufferRef other) noexcept {
    std::swap(buffer_, other.buffer_);
    return *this;
  }
  ~PixelBufferRef() {
    if (buffer_) buffer_->Release();
  }
  PixelBuffer* get() const { return buffer_; }
  PixelBuffer* operator->() const { return buffer_; }
  explicit operator bool() const { return buffer_ != nullptr; }
  // Gives the reference up to the caller.
  PixelBuffer* release() { return std::exchange(buffer_, nullptr); }

 private:
  explicit PixelBufferRef(PixelBuffer* buffer) : buffer_(buffer) {}
  PixelBuffer* buffer_ = nullptr;
};

// Hands out buffers of one size and format, reusing the memory of released
// ones. Buffers may outlive the pool; their memory is then simply freed.
class PixelBufferPool {
 public:
  PixelBufferPool(int32_t width, int32_t height, PixelFormat format, size_t max_free = 4);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  // A buffer with one reference for the caller; null when the size is invalid.
  PixelBufferRef CreatePixelBuffer();
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  PixelFormat format() const { return format_; }
  size_t FreeCountForTesting() const;

 private:
  int32_t width_;
  int32_t height_;
  PixelFormat format_;
  std::shared_ptr<PixelBuffer::PoolState> state_;
};

}  // namespace video_buffers
