/*
 * Shares the rows of a picture between the calling thread, which does band 0, and worker threads,
 * which do the rest. Run publishes a job under the mutex and raises generation_, by which a
 * waiting worker knows that the job is new. Workers count pending_ down, and Run returns at zero.
 */
#include "platform/video_buffers/row_bands.h"

#include <algorithm>

namespace video_buffers {

RowBands::RowBands(int threads) {
  for (int i = 1; i < std::clamp(threads, 1, 16); ++i) workers_.emplace_back([this, i] { Loop(i); });
}

RowBands::~RowBands() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (auto& t : workers_) t.join();
}

void RowBands::Band(int index, int bands) const {
  // Ten rows with align 4 make 3 units; two bands then get rows [0, 4) and [4, 10).
  const int units = (rows_ + align_ - 1) / align_;
  const int first = std::min(rows_, align_ * (units * index / bands));
  const int last = std::min(rows_, align_ * (units * (index + 1) / bands));
  if (first < last) (*work_)(first, last);
}

void RowBands::Loop(int index) {
  uint64_t seen = 0;
  for (;;) {
    int bands;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      start_.wait(lock, [&] { return stop_ || generation_ != seen; });
      if (stop_) return;
      seen = generation_;
      bands = bands_;
    }
    if (index < bands) Band(index, bands);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}

void RowBands::Run(int rows, int align, int min_rows, const Work& work) {
  if (rows <= 0) return;
  align = std::max(align, 1);
  const int bands = std::clamp(rows / std::max(min_rows, 1), 1, threads());
  work_ = &work;
  rows_ = rows;
  align_ = align;
  if (bands == 1) {
    Band(0, 1);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bands_ = bands;
    // Every worker wakes and answers, also those without a band this time.
    pending_ = static_cast<int>(workers_.size());
    ++generation_;
  }
  start_.notify_all();
  Band(0, bands);
  std::unique_lock<std::mutex> lock(mutex_);
  // Workers reach `work` through a pointer to the caller's object, so Run must outlast them all.
  done_.wait(lock, [&] { return pending_ == 0; });
}

}  // namespace video_buffers
