#include "platform/video_buffers/zero_pages.h"

#include <sys/mman.h>

namespace video_buffers {

ZeroPages::~ZeroPages() { Release(); }

void ZeroPages::Release() {
  if (data_) munmap(data_, mapped_);
  data_ = nullptr;
  size_ = mapped_ = 0;
}

bool ZeroPages::Reset(size_t size) {
  Release();
  if (size == 0) return true;
  // A private anonymous map: every page starts as the shared zero page.
  void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(map);
  size_ = mapped_ = size;
  return true;
}

}  // namespace video_buffers
