/*
 * A small state machine behind one dialog: "Yes" moves it from confirm to running, the operation's
 * result moves it to succeeded or failed, and "Try again" brings a failure back to confirm. Title
 * and content are worked out from the phase on each read, so one change signal refreshes both. The
 * invokables check the phase first, so a late or doubled click does nothing.
 */
#include "common_code/src/widgets/delete_confirmation_popup.h"

namespace velmora::widgets {

std::string FailureText(const std::string& message) {
  static const std::string kPrefix = "Exception: ";
  std::string out = message;
  // Searches the whole message, not just its start, and erases one occurrence: "Exception:
  // Exception: x" becomes "Exception: x".
  if (const auto at = out.find(kPrefix); at != std::string::npos) out.erase(at, kPrefix.size());
  return out;
}

DeleteConfirmationPopup::DeleteConfirmationPopup(QString text, Operation onYes,
                                                 std::optional<QString> loadingTitle,
                                                 std::optional<QString> successTitle, QObject* parent)
    : QObject(parent),
      text_(std::move(text)),
      on_yes_(std::move(onYes)),
      loading_title_(loadingTitle.value_or(QStringLiteral("Loading..."))),
      success_title_(successTitle.value_or(QStringLiteral("Success"))) {}

DeleteConfirmationPopup::Operation DeleteConfirmationPopup::fromVoid(
    std::function<state::Task<void>()> onYes) {
  return [onYes = std::move(onYes)]() -> state::Task<bool> {
    // onYes lives in the lambda object, not in the coroutine's frame, so code after this await
    // must not read it unless the Operation still exists.
    co_await onYes();
    co_return true;
  };
}

QString DeleteConfirmationPopup::phase() const {
  switch (phase_) {
    case Phase::kConfirm: return QStringLiteral("confirm");
    case Phase::kRunning: return QStringLiteral("running");
    case Phase::kSucceeded: return QStringLiteral("succeeded");
    case Phase::kFailed: return QStringLiteral("failed");
  }
  return {};
}

QString DeleteConfirmationPopup::title() const {
  switch (phase_) {
    case Phase::kConfirm: return QStringLiteral("Confirm");
    case Phase::kRunning: return loading_title_;
    case Phase::kSucceeded: return success_title_;
    case Phase::kFailed: return QStringLiteral("Cannot complete action");
  }
  return {};
}

QString DeleteConfirmationPopup::content() const {
  switch (phase_) {
    case Phase::kConfirm: return text_;
    case Phase::kRunning: return {};
    case Phase::kSucceeded: return QStringLiteral("You can close this window");
    case Phase::kFailed: return QString::fromStdString(FailureText(error_));
  }
  return {};
}

void DeleteConfirmationPopup::cancel() {
  if (phase_ != Phase::kConfirm) return;
  // The handle is a QPointer, so it is null when none was set or the dialog is already gone.
  if (handle_) handle_->close(false);
}

void DeleteConfirmationPopup::done() {
  if (phase_ != Phase::kSucceeded) return;
  if (handle_) handle_->close(true);
}

void DeleteConfirmationPopup::tryAgain() {
  if (phase_ != Phase::kFailed) return;
  phase_ = Phase::kConfirm;
  error_.clear();
  emit changed();
}

void DeleteConfirmationPopup::yes() {
  if (phase_ != Phase::kConfirm || !on_yes_) return;
  ++runs_;
  // Set before the operation starts, because the callback below accepts a result only while the
  // phase is kRunning.
  phase_ = Phase::kRunning;
  emit changed();
  state::Task<bool> task;
  try {
    // The operation may throw before it returns a task; that ends in the same failed phase as a
    // task that fails later.
    task = on_yes_();
  } catch (...) {
    finish(Phase::kFailed, state::describeError(std::current_exception()));
    return;
  }
  // The callback can outlive the popup, so it holds a QPointer instead of `this`, and the run
  // number ties a result to the start it belongs to.
  QPointer<DeleteConfirmationPopup> self(this);
  const int run = runs_;
  task.then([self, run](const state::Task<bool>& result) {
    // A popup that went away (dismissed while running) shows nothing.
    if (!self || self->runs_ != run || self->phase_ != Phase::kRunning) return;
    if (result.failed()) {
      self->finish(Phase::kFailed, state::describeError(result.error()));
    } else if (!result.get()) {
      self->finish(Phase::kFailed, kRefusedText);
    } else {
      self->finish(Phase::kSucceeded, {});
    }
  });
}

void DeleteConfirmationPopup::finish(Phase phase, std::string error) {
  phase_ = phase;
  error_ = std::move(error);
  emit changed();
}

}  // namespace velmora::widgets
