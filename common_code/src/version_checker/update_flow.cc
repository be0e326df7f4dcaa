/*
 * Drives the update dialogs as a small state machine in which every change of dialog goes through
 * show(). An offer leads to a download whose callbacks store progress, then move on to completion
 * or back through downloadEnded(). The actions first check the current dialog where it matters, so
 * a late or repeated click does nothing. The flow owns the running download, and leaving the
 * progress dialog drops it.
 */
#include "common_code/src/version_checker/update_flow.h"

#include <cmath>
#include <cstdio>

#include "platform/state/named_logger.h"

namespace velmora::updates {

// Units are decimal, not powers of 1024: 1500 gives "1.5 kB". Bytes are shown whole, larger units
// with one decimal.
std::string FormatBytes(std::uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f kB", static_cast<double>(bytes) / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

UpdateFlow::UpdateFlow(Options options) : options_(std::move(options)) {}
UpdateFlow::~UpdateFlow() = default;

void UpdateFlow::offer(UpdateOffer offer) {
  offer_ = std::move(offer);
  show(Dialog::kOffer);
}

// The forced rule covers the completion dialog as well as the offer, so a finished forced update
// can't be closed either.
bool UpdateFlow::dismissable() const {
  switch (dialog_) {
    case Dialog::kOffer:
    case Dialog::kComplete:
      return !forced();
    default:
      return false;
  }
}

std::string UpdateFlow::offerText() const {
  return forced() ? "A new version is available. Please update the app to continue."
                  : "A new version is available. Would you like to update now?";
}

void UpdateFlow::later() {
  if (dialog_ == Dialog::kOffer && !forced()) show(Dialog::kNone);
}

void UpdateFlow::closeApp() {
  if (options_.quit) options_.quit(0);
}

void UpdateFlow::updateNow() {
  if (dialog_ != Dialog::kOffer || !offer_) return;
  // Clears what an earlier attempt left, so a retry begins at 0% and install() can't see an old
  // path.
  progress_ = {};
  package_path_.clear();
  DownloadRequest request = DownloadRequest::forOffer(*offer_);
  request.folder = options_.folder;
  request.transport = options_.transport;
  DownloadCallbacks callbacks;
  callbacks.onProgress = [this](const DownloadProgress& p) {
    progress_ = p;
    if (on_changed_) on_changed_();
  };
  callbacks.onComplete = [this](const std::string& path) {
    package_path_ = path;
    progress_.fraction = 1.0;
    show(Dialog::kComplete);
  };
  callbacks.onFailed = [this](DownloadFailure kind, const std::string& message) {
    downloadEnded(kind, message);
  };
  // Shown before the download starts, so this call can't replace a dialog that one of the
  // callbacks has already chosen.
  show(Dialog::kProgress);
  download_ = UpdateDownload::start(std::move(request), options_.poster, std::move(callbacks));
}

void UpdateFlow::downloadEnded(DownloadFailure kind, const std::string& message) {
  // A forced update cannot be put aside by a failed download either.
  show(forced() ? Dialog::kOffer : Dialog::kNone);
  snack((kind == DownloadFailure::kStart ? "Error: " : "Download failed: ") + message);
}

std::string UpdateFlow::percentText() const {
  // Rounds to the nearest whole percent: 0.424 gives "42%".
  return std::to_string(std::lround(progress_.fraction * 100.0)) + "%";
}

std::string UpdateFlow::bytesText() const {
  if (progress_.total == 0) return FormatBytes(progress_.received);
  return FormatBytes(progress_.received) + " of " + FormatBytes(progress_.total);
}

void UpdateFlow::install() {
  if (dialog_ != Dialog::kComplete || package_path_.empty()) return;
  // An unset opener counts as a failed one. The dialog and path are kept, so the user can try
  // again.
  if (!options_.openPackage || !options_.openPackage(package_path_)) {
    snack("Error: the installer could not be started");
    return;
  }
  state::namedLogger("UpdateFlow")->info("Update package handed to the installer; quitting");
  show(Dialog::kNone);
  if (options_.quit) options_.quit(0);
}

void UpdateFlow::dismiss() {
  if (dismissable()) show(Dialog::kNone);
}

void UpdateFlow::show(Dialog dialog) {
  dialog_ = dialog;
  // Also cancels a running transfer when a new offer arrives during the progress dialog.
  if (dialog != Dialog::kProgress) download_.reset();
  if (on_changed_) on_changed_();
}

void UpdateFlow::snack(const std::string& text) {
  if (on_snack_) on_snack_(text);
}

}  // namespace velmora::updates
