/*
 * Reference-counted picture buffers in NV12, I420 or BGRA, and a pool that recycles their memory.
 * One layout routine sets plane sizes, strides and offsets for owned, wrapped and pooled buffers
 * alike; wrapping then replaces the strides and addresses with the caller's. The last release of a
 * pooled buffer hands its bytes back to a state block shared with the pool, from which a later
 * request takes them. That block is held by shared pointer, so buffers may outlive their pool.
 */
#include "platform/video_buffers/pixel_buffer.h"

#include <mutex>

namespace video_buffers {

namespace {
constexpr size_t kRowAlignment = 64;
constexpr int32_t kMaxDimension = 16384;

// Rounds up to a multiple of 64; the mask works only because the alignment is a power of two. 100
// becomes 128, and 64 stays 64.
size_t AlignUp(size_t v) { return (v + kRowAlignment - 1) & ~(kRowAlignment - 1); }

// Plane 1 of NV12 counts its width in Cb/Cr pairs, hence two bytes per sample.
size_t SampleBytes(PixelFormat format, size_t plane) {
  if (format == PixelFormat::kBGRA) return 4;
  return format == PixelFormat::kNV12 && plane == 1 ? 2 : 1;
}
}  // namespace

struct PixelBuffer::PoolState {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> free;
  size_t max_free = 0;
  bool alive = true;
};

// Packs the planes one after another, each row padded to the alignment. NV12 at 641x361 gives a
// 704-byte luma stride and 254144 luma bytes, then a 321x181 chroma plane at that offset, also
// with stride 704, for 381568 in total. Chroma sizes round up so an odd edge keeps its sample.
bool PixelBuffer::Layout(int32_t width, int32_t height, PixelFormat format,
                         std::vector<Plane>* planes, size_t* total) {
  if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension) return false;
  planes->clear();
  size_t offset = 0;
  auto add = [&](int32_t w, int32_t h) {
    Plane p;
    p.offset = offset;
    p.width = w;
    p.height = h;
    // The plane is not yet in the list, so the list's size is its index.
    p.stride = AlignUp(static_cast<size_t>(w) * SampleBytes(format, planes->size()));
    offset += p.stride * static_cast<size_t>(h);
    planes->push_back(p);
  };
  switch (format) {
    case PixelFormat::kNV12:
      add(width, height);
      add((width + 1) / 2, (height + 1) / 2);
      break;
    case PixelFormat::kI420:
      add(width, height);
      add((width + 1) / 2, (height + 1) / 2);
      add((width + 1) / 2, (height + 1) / 2);
      break;
    case PixelFormat::kBGRA:
      add(width, height);
      break;
    default:
      return false;
  }
  *total = offset;
  return true;
}

PixelBuffer::PixelBuffer(int32_t width, int32_t height, PixelFormat format,
                         std::vector<uint8_t> storage, std::shared_ptr<PoolState> pool)
    : width_(width), height_(height), format_(format), storage_(std::move(storage)),
      pool_(std::move(pool)) {}

PixelBuffer* PixelBuffer::Create(int32_t width, int32_t height, PixelFormat format) {
  std::vector<Plane> planes;
  size_t total = 0;
  if (!Layout(width, height, format, &planes, &total)) return nullptr;
  auto* buffer = new PixelBuffer(width, height, format, std::vector<uint8_t>(total), nullptr);
  buffer->planes_ = std::move(planes);
  return buffer;
}

// Takes strides as the caller has them, aligned or not, provided each holds a full row: at width
// 641 the NV12 chroma plane needs at least 642 bytes. The keeper lives as long as the buffer.
PixelBuffer* PixelBuffer::Wrap(int32_t width, int32_t height, PixelFormat format,
                              const std::vector<ExternalPlane>& external,
                              std::shared_ptr<void> keeper) {
  std::vector<Plane> planes;
  size_t total = 0;
  if (!Layout(width, height, format, &planes, &total) || external.size() != planes.size()) {
    return nullptr;
  }
  for (size_t i = 0; i < planes.size(); ++i) {
    const size_t row = static_cast<size_t>(planes[i].width) * SampleBytes(format, i);
    if (!external[i].data || external[i].stride < row) return nullptr;
    planes[i].external = external[i].data;
    planes[i].stride = external[i].stride;
    planes[i].offset = 0;
  }
  auto* buffer = new PixelBuffer(width, height, format, {}, nullptr);
  buffer->planes_ = std::move(planes);
  buffer->keeper_ = std::move(keeper);
  return buffer;
}

void PixelBuffer::Retain() { refs_.fetch_add(1, std::memory_order_relaxed); }

// Only the caller that drops the count from one to zero goes on; acquire-release ordering makes
// the other holders' writes visible to it before the memory is reused or freed.
void PixelBuffer::Release() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  if (pool_) {
    std::lock_guard<std::mutex> lock(pool_->mutex);
    if (pool_->alive && pool_->free.size() < pool_->max_free) {
      pool_->free.push_back(std::move(storage_));
    }
  }
  // Runs after the lock is released, since this may drop the last reference to the pool state and
  // destroy its mutex.
  delete this;
}

uint8_t* PixelBuffer::GetBaseAddressOfPlane(size_t plane) {
  if (plane >= planes_.size()) return nullptr;
  const Plane& p = planes_[plane];
  return p.external ? p.external : storage_.data() + p.offset;
}
const uint8_t* PixelBuffer::GetBaseAddressOfPlane(size_t plane) const {
  return const_cast<PixelBuffer*>(this)->GetBaseAddressOfPlane(plane);
}
size_t PixelBuffer::GetBytesPerRowOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].stride : 0;
}
int32_t PixelBuffer::GetWidthOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].width : 0;
}
int32_t PixelBuffer::GetHeightOfPlane(size_t plane) const {
  return plane < planes_.size() ? planes_[plane].height : 0;
}

PixelBufferPool::PixelBufferPool(int32_t width, int32_t height, PixelFormat format,
                                 size_t max_free)
    : width_(width), height_(height), format_(format),
      state_(std::make_shared<PixelBuffer::PoolState>()) {
  state_->max_free = max_free;
}

PixelBufferPool::~PixelBufferPool() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Buffers still out see this on their last release and free their storage instead of returning
  // it.
  state_->alive = false;
  state_->free.clear();
}

PixelBufferRef PixelBufferPool::CreatePixelBuffer() {
  std::vector<PixelBuffer::Plane> planes;
  size_t total = 0;
  if (!PixelBuffer::Layout(width_, height_, format_, &planes, &total)) return {};
  std::vector<uint8_t> storage;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->free.empty()) {
      storage = std::move(state_->free.back());
      state_->free.pop_back();
    }
  }
  // Recycled storage already has the right size and keeps its old pixels; only a fresh allocation
  // is zeroed.
  if (storage.size() != total) storage.assign(total, 0);
  auto* buffer = new PixelBuffer(width_, height_, format_, std::move(storage), state_);
  buffer->planes_ = std::move(planes);
  return PixelBufferRef::Adopt(buffer);
}

size_t PixelBufferPool::FreeCountForTesting() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->free.size();
}

}  // namespace video_buffers
