/*
 * Runs the update check on the home page's first load and shows the dialogs that UpdateFlow asks
 * for. An offer travels from the check's task through a short delay into a new UpdateController,
 * which owns the flow. Each change of the flow emits flowChanged, which refreshes the open view at
 * once, and queues sync(), which swaps the dialog when the step has changed. Clicks go the other
 * way, from the view through the controller to the flow. Navigator, controller and dialogs can
 * vanish between these steps, so the delayed parts hold them through QPointer and test them again.
 */
#include "common_code/src/version_checker/update_dialogs.h"

#include <QCoreApplication>

#include <atomic>

#include "common_code/src/screens/mainscaffold/main_scaffold.h"
#include "platform/state/named_logger.h"

namespace velmora::updates {
namespace {

constexpr int kOfferDelayMs = 200;

std::function<void(int)>& QuitHandler() {
  static std::function<void(int)> handler;
  return handler;
}

std::function<void(int)> DefaultQuit() {
  // The handler is looked up when the app is to quit, not when the controller is built, so one set
  // while a dialog is already open still takes effect.
  return [](int code) {
    if (QuitHandler()) {
      QuitHandler()(code);
    } else {
      QCoreApplication::exit(code);
    }
  };
}

}  // namespace

std::atomic<int> g_finished_checks{0};

int FinishedUpdateChecks() { return g_finished_checks; }

void SetUpdateQuitHandler(std::function<void(int)> quit) { QuitHandler() = std::move(quit); }

void InstallUpdateCheck(UpdateUiOptions options) {
  screens::MainScaffold::setFirstLoadAction([options](app::ScreenContext& context) {
    // The claim is taken when the page loads, so a second load in the same process stops here and
    // sends no request.
    if (!claimUpdateCheck()) return;
    QPointer<app::AppNavigator> navigator(&context.navigator);
    state::ProviderContainer* container = &context.container;
    checkForUpdates(container->poster(), options.check)
        .then([navigator, container, options](const state::Task<std::optional<UpdateOffer>>& task) {
          // Counted before the result is looked at, so failed checks and checks without an offer
          // count too.
          ++g_finished_checks;
          if (task.failed() || !task.get()) return;
          const UpdateOffer offer = *task.get();
          if (!navigator) return;
          // The navigator is the timer's context object: if it is destroyed during the delay, Qt
          // drops the call.
          QTimer::singleShot(kOfferDelayMs, navigator.data(), [navigator, container, options, offer] {
            // Only while the routed pages (and so the home page) are shown.
            if (!navigator || !navigator->mounted()) return;
            // The controller makes the navigator its QObject parent, which deletes it; nothing
            // here has to.
            auto* controller = new UpdateController(*navigator, *container, options);
            controller->offer(offer);
          });
        });
  });
}

// UpdateDialogView -----------------------------------------------------------

UpdateDialogView::UpdateDialogView(UpdateController* controller, Kind kind, QString message)
    : controller_(controller), kind_(kind), message_(std::move(message)) {
  // A view without a controller is allowed. It then shows its fixed texts, and flow() gives null,
  // which the accessors below turn into empty text, false or 0.0.
  if (controller) connect(controller, &UpdateController::flowChanged, this, &UpdateDialogView::changed);
}

const UpdateFlow* UpdateDialogView::flow() const {
  return controller_ ? &controller_->flow() : nullptr;
}

QString UpdateDialogView::title() const {
  switch (kind_) {
    case Kind::kOffer:
      return QString::fromUtf8(UpdateFlow::kOfferTitle);
    case Kind::kProgress:
      return QString::fromUtf8(UpdateFlow::kProgressTitle);
    case Kind::kComplete:
      return QString::fromUtf8(UpdateFlow::kCompleteTitle);
    case Kind::kMessage:
      return QString();
  }
  return QString();
}

QString UpdateDialogView::text() const {
  switch (kind_) {
    case Kind::kOffer:
      return flow() ? QString::fromStdString(flow()->offerText()) : QString();
    case Kind::kProgress:
      return QString::fromUtf8(UpdateFlow::kProgressText);
    case Kind::kComplete:
      return QString::fromUtf8(UpdateFlow::kCompleteText);
    case Kind::kMessage:
      return message_;
  }
  return QString();
}

bool UpdateDialogView::laterVisible() const { return flow() && flow()->laterVisible(); }
bool UpdateDialogView::closeAppVisible() const { return flow() && flow()->closeAppVisible(); }
double UpdateDialogView::progress() const { return flow() ? flow()->progress() : 0.0; }
QString UpdateDialogView::percentText() const {
  return flow() ? QString::fromStdString(flow()->percentText()) : QString();
}
QString UpdateDialogView::bytesText() const {
  return flow() ? QString::fromStdString(flow()->bytesText()) : QString();
}

// The buttons just forward to the flow and do nothing once the controller is gone. They close no
// dialog themselves; that follows from the flow's change through sync().
void UpdateDialogView::later() {
  if (controller_) controller_->flow().later();
}
void UpdateDialogView::closeApp() {
  if (controller_) controller_->flow().closeApp();
}
void UpdateDialogView::updateNow() {
  if (controller_) controller_->flow().updateNow();
}
void UpdateDialogView::install() {
  if (controller_) controller_->flow().install();
}

// UpdateController -----------------------------------------------------------

UpdateController::UpdateController(app::AppNavigator& navigator, state::ProviderContainer& container,
                                   UpdateUiOptions options)
    : QObject(&navigator),
      navigator_(navigator),
      flow_({.poster = container.poster(),
             .quit = options.quit ? options.quit : DefaultQuit(),
             .folder = options.downloadFolder,
             .transport = options.check.transport}) {
  flow_.setOnChanged([this] {
    emit flowChanged();
    // Dialog changes are applied after the current action returns: the
    // action may run inside a view's click handler.
    QTimer::singleShot(0, this, [this] { sync(); });
  });
  flow_.setOnSnackBar([this](const std::string& text) { showMessage(QString::fromStdString(text)); });
}

// Its dialogs go with the navigator.
UpdateController::~UpdateController() = default;

void UpdateController::offer(UpdateOffer offer) { flow_.offer(std::move(offer)); }

// Brings the dialog on the navigator in line with the flow's current step. It may be queued many
// times during a download, so it must cost nothing when the step is unchanged.
void UpdateController::sync() {
  const UpdateFlow::Dialog want = flow_.dialog();
  // The same step still needs a new dialog when its handle is gone, so a matching shown_ alone is
  // not enough to stop here.
  if (want == shown_ && (handle_ || want == UpdateFlow::Dialog::kNone)) return;
  if (handle_) {
    QPointer<app::DialogHandle> old = handle_;
    // Cleared before the close, so that code running during the close does not find the old dialog
    // as the current one.
    handle_ = nullptr;
    old->close(QVariant());
  }
  shown_ = want;
  if (want == UpdateFlow::Dialog::kNone) return;

  UpdateDialogView::Kind kind = UpdateDialogView::Kind::kOffer;
  const char* name = "UpdateAppDialog";
  if (want == UpdateFlow::Dialog::kProgress) {
    kind = UpdateDialogView::Kind::kProgress;
    name = "UpdateProgressDialog";
  } else if (want == UpdateFlow::Dialog::kComplete) {
    kind = UpdateDialogView::Kind::kComplete;
    name = "UpdateCompleteDialog";
  }
  auto* view = new UpdateDialogView(this, kind);
  QPointer<UpdateController> self(this);
  handle_ = navigator_.showDialog(
      QString::fromUtf8(name), app::AppView((std::string(name) + ".qml").c_str()), view,
      flow_.dismissable(), [self, want](std::optional<QVariant> result) {
        // A result is present when sync() closed the dialog itself, as close(QVariant()) does;
        // that is no dismissal, and the flow must not hear of it.
        if (!self || result) return;
        // Dismissed (a click outside, Escape): the flow decides; a dialog it
        // still wants comes back.
        if (self->shown_ != want) return;
        self->handle_ = nullptr;
        // Forgetting the dialog is what lets a refused dismissal bring it back: if the flow still
        // wants kOffer, the queued sync() compares it with kNone and opens a new one.
        self->shown_ = UpdateFlow::Dialog::kNone;
        self->flow_.dismiss();
        QTimer::singleShot(0, self.data(), [self] {
          if (self) self->sync();
        });
      });
  // When no dialog could be opened, shown_ must not claim one, or it would misstate what is on the
  // navigator.
  if (!handle_) shown_ = UpdateFlow::Dialog::kNone;
}

// Messages are kept out of handle_ and shown_, so one can stand beside a step's dialog and sync()
// will not close it. The handle is the timer's context, so a message already destroyed is not
// touched.
void UpdateController::showMessage(const QString& text) {
  auto* view = new UpdateDialogView(this, UpdateDialogView::Kind::kMessage, text);
  QPointer<app::DialogHandle> handle = navigator_.showDialog(
      QStringLiteral("UpdateSnackBar"), app::AppView("UpdateSnackBar.qml"), view, true);
  if (!handle) return;
  QTimer::singleShot(kSnackBarMs, handle.data(), [handle] {
    if (handle && handle->isOpen()) handle->close(QVariant());
  });
}

}  // namespace velmora::updates
