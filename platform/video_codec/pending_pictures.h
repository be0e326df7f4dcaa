// The pictures an encoder has been given and not yet answered, by
// presentation time (internal to this layer). Every picture is answered
// once: with its own output, or as dropped when an output of a later
// picture comes first (the encoder gave it none) or the encoder closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace video_codec::internal {

template <typename Info>
class PendingPictures {
 public:
  struct Entry {
    void* refcon = nullptr;
    Info info{};
  };
  using Dropped = std::function<void(void* refcon)>;

  void Add(int64_t pts, void* refcon, Info info = {}) { pending_[pts] = {refcon, info}; }
  // The encoder took nothing for `pts`.
  void Cancel(int64_t pts) { pending_.erase(pts); }
  // The output for `pts`: older pictures without output are answered as
  // dropped, then its own entry is handed back. An output whose time is not
  // pending belongs to the oldest picture; with nothing pending, nothing.
  std::optional<Entry> Take(int64_t pts, const Dropped& dropped) {
    if (pending_.empty()) return std::nullopt;
    auto it = pending_.find(pts);
    if (it == pending_.end()) it = pending_.begin();
    while (pending_.begin() != it) {
      dropped(pending_.begin()->second.refcon);
      pending_.erase(pending_.begin());
    }
    const Entry entry = it->second;
    pending_.erase(it);
    return entry;
  }
  // The encoder closes: everything still pending is dropped.
  void DropAll(const Dropped& dropped) {
    for (const auto& [pts, entry] : pending_) dropped(entry.refcon);
    pending_.clear();
  }
  bool empty() const { return pending_.empty(); }
  size_t size() const { return pending_.size(); }

 private:
  std::map<int64_t, Entry> pending_;
};

// For encoders that keep nothing beside the reference value.
struct NoInfo {};

}  // namespace video_codec::internal
