// Alerts: a small always-on-top window with a message, an informative text
// and buttons, shown while the rest of the main loop keeps running, and
// main-thread timers that fire while one is shown. The Linux backing draws
// the alert with SDL2 and ImGui; tests use the scripted alerts of
// fake_alert.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace window_x11 {

enum ModalResponse : long {
  kModalResponseAbort = -1001,
  kAlertFirstButtonReturn = 1000,
  kAlertSecondButtonReturn = 1001,
  kAlertThirdButtonReturn = 1002,
};

// Main thread only.
class Alert {
 public:
  virtual ~Alert() = default;
  virtual void SetMessageText(const std::string& text) = 0;
  // May be replaced while the alert is shown; the window follows.
  virtual void SetInformativeText(const std::string& text) = 0;
  // Buttons in order: the first answers kAlertFirstButtonReturn, and so on.
  virtual void AddButton(const std::string& title) = 0;
  // The button that Return, Enter and Escape choose (index from 0); without
  // one, those keys do nothing.
  virtual void SetKeyEquivalentButton(int index) = 0;
  // Shows the alert modally and returns at once. `completion` runs once, on
  // the main thread, after the alert has closed: with the chosen button,
  // or kModalResponseAbort after AbortModal or when the window goes away.
  virtual void BeginModal(std::function<void(ModalResponse)> completion) = 0;
  virtual void AbortModal() = 0;
};

// A repeating timer; its ticks run on the main thread. Invalidate (main
// thread) stops it: no tick runs afterwards.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void Invalidate() = 0;
};

// Where alerts and timers come from.
class AlertSystem {
 public:
  virtual ~AlertSystem() = default;
  // Main thread. Null when there is no display to show an alert on.
  virtual std::unique_ptr<Alert> CreateAlert() = 0;
  // Any thread; `tick` runs every `interval` on the main thread, alerts
  // shown or not.
  virtual std::unique_ptr<Timer> ScheduleRepeatingTimer(std::chrono::milliseconds interval,
                                                        std::function<void()> tick) = 0;
  // Any thread.
  virtual void PostToMain(std::function<void()> task) = 0;

  // The process's: alerts on $DISPLAY, the shared main loop.
  static std::shared_ptr<AlertSystem> Default();
};

}  // namespace window_x11
