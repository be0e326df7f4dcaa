/*
 * Shows one timed alert on the main thread when a session's app does not start. Show builds the
 * text on the calling thread and posts it to the main queue, where Present closes the notice still
 * up and opens a new one. The state of a notice lives in a Shown that only the notice object owns;
 * the timer and alert callbacks hold weak pointers to it, so they do nothing once it has been
 * replaced or destroyed.
 */
#include "remoting/src/remoting_impl/app_launcher/app_launch_notice.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

namespace remoting {
namespace {

constexpr char kTitle[] = "The app of this session could not be started";

// What the session's arguments and the log line hold, fit for a window:
// no control characters, at most `limit` bytes, cut between characters.
std::string Printable(const std::string& text, size_t limit) {
  std::string out;
  for (char c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // A run of control characters becomes a single space and leading ones vanish, so "game\n--x"
      // reads "game --x". Bytes from 0x80 up pass through, which keeps UTF-8 text whole.
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      continue;
    }
    out.push_back(c);
  }
  if (out.size() <= limit) return out;
  // Steps back while the first byte to be cut is a UTF-8 continuation byte. With limit 400 and a
  // two-byte character at 399 and 400, the cut moves to 399 and the whole character goes. The
  // ellipsis is added after the cut, so the result can exceed `limit` by its three bytes.
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
  out.resize(cut);
  return out + "\u2026";
}

}  // namespace

struct AppLaunchNotice::Shown {
  int64_t seconds_left = kShownSeconds;
  std::unique_ptr<window_x11::Timer> timer;
  std::unique_ptr<window_x11::Alert> alert;
  bool closed = false;
};

AppLaunchNotice::AppLaunchNotice(std::shared_ptr<window_x11::AlertSystem> alerts)
    : alerts_(alerts ? std::move(alerts) : window_x11::AlertSystem::Default()),
      self_(std::make_shared<AppLaunchNotice*>(this)) {}

AppLaunchNotice::~AppLaunchNotice() {
  *self_ = nullptr;
  if (shown_) {
    shown_->closed = true;
    if (shown_->timer) shown_->timer->Invalidate();
    if (shown_->alert) shown_->alert->AbortModal();
  }
}

std::string AppLaunchNotice::Text(const std::string& target, const std::string& reason) {
  if (reason.empty()) {
    return "\"" + Printable(target, kMaxReasonSize) + "\" did not start on this computer.";
  }
  return Printable(reason, kMaxReasonSize);
}

void AppLaunchNotice::Show(const std::string& target, const std::string& reason) {
  // The task holds only a weak pointer to the self_ cell. The test and the call to Present run in
  // one main-queue task, so destruction on the main thread cannot fall between them.
  alerts_->PostToMain([self = std::weak_ptr<AppLaunchNotice*>(self_), text = Text(target, reason)] {
    auto strong = self.lock();
    if (!strong || !*strong) return;
    (*strong)->Present(text);
  });
}

void AppLaunchNotice::Present(const std::string& text) {
  if (shown_) {
    shown_->closed = true;
    if (shown_->timer) shown_->timer->Invalidate();
    if (shown_->alert) shown_->alert->AbortModal();
  }
  auto shown = std::make_shared<Shown>();
  shown_ = shown;
  shown->alert = alerts_->CreateAlert();
  if (!shown->alert) {
    spdlog::warn("No display to show that the app did not start");
    return;
  }
  auto& alert = *shown->alert;
  alert.SetMessageText(kTitle);
  alert.SetInformativeText(text);
  alert.AddButton("OK");
  alert.SetKeyEquivalentButton(0);
  // Shown owns the timer and the alert, so a strong pointer in their callbacks would form a cycle
  // and keep it alive for good.
  std::weak_ptr<Shown> weak_shown = shown;
  shown->timer = alerts_->ScheduleRepeatingTimer(std::chrono::seconds(1), [weak_shown] {
    auto state = weak_shown.lock();
    if (!state || state->closed) return;
    // Starting from 30, the 29th tick leaves 1 and the notice stays; the 30th reaches 0 and closes
    // it.
    if (--state->seconds_left > 0) return;
    state->closed = true;
    state->timer->Invalidate();
    if (state->alert) state->alert->AbortModal();
  });
  alert.BeginModal([weak_shown](window_x11::ModalResponse) {
    auto state = weak_shown.lock();
    if (!state) return;
    state->closed = true;
    if (state->timer) state->timer->Invalidate();
  });
}

}  // namespace remoting
