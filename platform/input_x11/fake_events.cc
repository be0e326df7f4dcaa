/*
 * Each method here takes the same mutex, so a test can read the state while another thread posts.
 * Warps and posts append to one list, which keeps their order relative to each other.
 */
#include "platform/input_x11/fake_events.h"

namespace input_x11 {

void FakeEventSystem::set_available(bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_ = available;
}

void FakeEventSystem::set_cursor(Point cursor) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = cursor;
}

bool FakeEventSystem::Available() {
  std::lock_guard<std::mutex> lock(mutex_);
  return available_;
}

Rect FakeEventSystem::MainDisplayBounds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bounds_;
}

Point FakeEventSystem::CursorLocation() {
  std::lock_guard<std::mutex> lock(mutex_);
  return cursor_;
}

void FakeEventSystem::WarpMouseCursorPosition(Point point) {
  std::lock_guard<std::mutex> lock(mutex_);
  cursor_ = point;
  calls_.push_back({Call::kWarp, point, std::nullopt});
}

void FakeEventSystem::Post(EventTapLocation, const Event& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Of posted events only a move shifts the cursor, unclamped: a button press at (10, 20) is
  // logged with that point but leaves CursorLocation as it was.
  if (event.type() == EventType::kMouseMoved) cursor_ = event.location();
  calls_.push_back({Call::kPost, event.location(), event});
}

std::vector<FakeEventSystem::Call> FakeEventSystem::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<Event> FakeEventSystem::posted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Event> events;
  for (const auto& call : calls_) {
    // A warp holds no event and is skipped; it shows in calls() alone.
    if (call.event) events.push_back(*call.event);
  }
  return events;
}

// Forgets the log but keeps the cursor and availability.
void FakeEventSystem::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

}  // namespace input_x11
