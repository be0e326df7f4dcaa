// Scripted alerts for tests: alerts record what they were given and are
// answered by the test; timers tick when the test says; main-thread tasks
// wait in a queue that the test runs.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/window_x11/alert.h"

namespace window_x11 {

class FakeAlert : public Alert {
 public:
  explicit FakeAlert(class FakeAlertSystem* system) : system_(system) {}
  ~FakeAlert() override;

  void SetMessageText(const std::string& text) override { message_text = text; }
  void SetInformativeText(const std::string& text) override;
  void AddButton(const std::string& title) override { buttons.push_back(title); }
  void SetKeyEquivalentButton(int index) override { key_equivalent = index; }
  void BeginModal(std::function<void(ModalResponse)> completion) override;
  void AbortModal() override;

  // Test side: the local user clicks button `index`, or presses Return.
  void Click(int index);
  void PressReturn();

  std::string message_text;
  std::vector<std::string> informative_texts;  // every text set, in order
  std::vector<std::string> buttons;
  int key_equivalent = -1;
  bool shown = false;

 private:
  void Finish(ModalResponse response);
  FakeAlertSystem* system_;
  std::function<void(ModalResponse)> completion_;
};

class FakeAlertSystem : public AlertSystem {
 public:
  std::unique_ptr<Alert> CreateAlert() override;
  std::unique_ptr<Timer> ScheduleRepeatingTimer(std::chrono::milliseconds interval,
                                                std::function<void()> tick) override;
  void PostToMain(std::function<void()> task) override;

  // Runs the queued main-thread tasks, including those they queue.
  void RunMain();
  // One tick of every live timer, then RunMain.
  void Tick();

  bool has_display = true;
  FakeAlert* alert = nullptr;  // the alert alive now, if any
  int live_timers() const;

 private:
  friend class FakeTimer;
  struct TimerState {
    std::function<void()> tick;
    bool valid = true;
  };
  std::vector<std::shared_ptr<TimerState>> timers_;
  std::deque<std::function<void()>> main_;
};

}  // namespace window_x11
