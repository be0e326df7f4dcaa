#include "common_code/src/app/close_guard_dialog.h"

#include "platform/state/named_logger.h"

namespace velmora::app {

CloseGuardDialog::CloseGuardDialog(std::function<state::Task<void>()> stopHosting)
    : stop_(std::move(stopHosting)) {}

void CloseGuardDialog::cancel() {
  if (handle_) handle_->close(false);
}

void CloseGuardDialog::closeAndContinue() {
  if (handle_) handle_->close(true);
}

void CloseGuardDialog::stopAndClose() {
  if (!stop_) {
    if (handle_) handle_->close(true);
    return;
  }
  state::Task<void> task;
  try {
    task = stop_();
  } catch (const std::exception& e) {
    state::namedLogger("AppState")->info("Stopping hosting failed: {}", e.what());
    return;
  }
  QPointer<CloseGuardDialog> self(this);
  task.then([self](const state::Task<void>& done) {
    // The dialog may be gone by now: then nothing happens.
    if (!self) return;
    if (done.failed()) {
      state::namedLogger("AppState")->info("Stopping hosting failed: {}",
                                           state::describeError(done.error()));
      return;
    }
    if (self->handle_) self->handle_->close(true);
  });
}

}  // namespace velmora::app
