// A picture-sized scratch buffer whose pages are mapped on first touch: it
// reads as zeros, and a page nobody writes costs no memory. For buffers
// the size of a window of which only a part is used (the overlay's pixels,
// the picture under it), which a zero-filled vector would make resident
// whole.
//
// Threads: no locking; one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace video_buffers {

class ZeroPages {
 public:
  ZeroPages() = default;
  ~ZeroPages();
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;

  // Drops the contents and holds `size` zero bytes; false (and empty) when
  // no memory could be had.
  bool Reset(size_t size);
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void Release();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace video_buffers
