// Runs one piece of row work over a picture in bands, on the calling thread
// and up to `threads` - 1 workers of its own that wait between pictures.
// A band's first row is a multiple of `align` (2 for 4:2:0 chroma pairs).
// Not thread-safe: one caller at a time.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace video_buffers {

class RowBands {
 public:
  // Rows [first, last) of the current picture.
  using Work = std::function<void(int first, int last)>;

  explicit RowBands(int threads);
  ~RowBands();
  RowBands(const RowBands&) = delete;
  RowBands& operator=(const RowBands&) = delete;

  // Calls `work` over rows [0, rows) split into bands of at least
  // `min_rows`, and returns once every band is done.
  void Run(int rows, int align, int min_rows, const Work& work);

  int threads() const { return static_cast<int>(workers_.size()) + 1; }

 private:
  void Loop(int index);
  // The band `index` of `bands` over the current job.
  void Band(int index, int bands) const;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable start_, done_;
  const Work* work_ = nullptr;
  int rows_ = 0, align_ = 1, bands_ = 1;
  uint64_t generation_ = 0;
  int pending_ = 0;
  bool stop_ = false;
};

}  // namespace video_buffers
