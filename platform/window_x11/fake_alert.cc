/*
 * Lets a test drive alerts and timers by hand. Click, PressReturn and AbortModal end in Finish,
 * which queues the completion on the owning FakeAlertSystem instead of calling it, so the answer
 * arrives only once RunMain or Tick drains that queue. Timer handles share a TimerState with the
 * system, which keeps the entry after cancellation.
 */
#include "platform/window_x11/fake_alert.h"

#include <utility>

namespace window_x11 {

FakeAlert::~FakeAlert() {
  // A later CreateAlert may have taken the slot, and its pointer must stay.
  if (system_->alert == this) system_->alert = nullptr;
}

void FakeAlert::SetInformativeText(const std::string& text) { informative_texts.push_back(text); }

void FakeAlert::BeginModal(std::function<void(ModalResponse)> completion) {
  completion_ = std::move(completion);
  shown = true;
}

void FakeAlert::AbortModal() { Finish(kModalResponseAbort); }

void FakeAlert::Click(int index) {
  Finish(static_cast<ModalResponse>(kAlertFirstButtonReturn + index));
}

void FakeAlert::PressReturn() {
  if (key_equivalent >= 0) Click(key_equivalent);
}

void FakeAlert::Finish(ModalResponse response) {
  // An answer before BeginModal, or a second one, is dropped.
  if (!shown) return;
  shown = false;
  // The task owns the completion, so the alert may be gone when it runs.
  if (completion_) system_->PostToMain([done = std::move(completion_), response] { done(response); });
  completion_ = nullptr;
}

class FakeTimer : public Timer {
 public:
  explicit FakeTimer(std::shared_ptr<FakeAlertSystem::TimerState> state) : state_(std::move(state)) {}
  ~FakeTimer() override { Invalidate(); }
  void Invalidate() override { state_->valid = false; }

 private:
  std::shared_ptr<FakeAlertSystem::TimerState> state_;
};

std::unique_ptr<Alert> FakeAlertSystem::CreateAlert() {
  if (!has_display) return nullptr;
  auto created = std::make_unique<FakeAlert>(this);
  alert = created.get();
  return created;
}

std::unique_ptr<Timer> FakeAlertSystem::ScheduleRepeatingTimer(std::chrono::milliseconds,
                                                               std::function<void()> tick) {
  auto state = std::make_shared<TimerState>();
  state->tick = std::move(tick);
  timers_.push_back(state);
  return std::make_unique<FakeTimer>(state);
}

void FakeAlertSystem::PostToMain(std::function<void()> task) { main_.push_back(std::move(task)); }

void FakeAlertSystem::RunMain() {
  while (!main_.empty()) {
    auto task = std::move(main_.front());
    main_.pop_front();
    task();
  }
}

void FakeAlertSystem::Tick() {
  // Iterates a copy, because a tick may schedule timers and grow timers_; those first tick on the
  // next call.
  auto timers = timers_;
  for (const auto& timer : timers) {
    if (timer->valid) timer->tick();
  }
  RunMain();
}

int FakeAlertSystem::live_timers() const {
  int count = 0;
  for (const auto& timer : timers_) count += timer->valid ? 1 : 0;
  return count;
}

}  // namespace window_x11
