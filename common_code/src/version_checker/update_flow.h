// What the update dialogs show and do, from the offer to the installer:
// the offer dialog ("Update available"), the progress dialog ("Update app")
// and the completion dialog ("Download complete"), one at a time, and the
// snack-bar messages of a failed download. The views bind to this and call
// its actions. UI loop only.
//
// A forced offer (the running version is below the feed's minimum) cannot
// be put aside: neither a click outside nor Escape closes it, and a failed
// download brings it back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common_code/src/version_checker/update_check.h"
#include "common_code/src/version_checker/update_download.h"

namespace velmora::updates {

class UpdateFlow {
 public:
  enum class Dialog { kNone, kOffer, kProgress, kComplete };

  struct Options {
    Poster poster;
    // Ends the app with this exit code.
    std::function<void(int)> quit;
    // Hands the package to the installer; false when it could not start.
    std::function<bool(const std::string& path)> openPackage = OpenPackage;
    // Test seams for the download: target folder and transfer options.
    std::string folder;
    std::optional<api::TransportOptions> transport;
  };

  explicit UpdateFlow(Options options);
  ~UpdateFlow();

  // Called after every change of what the dialogs show.
  void setOnChanged(std::function<void()> f) { on_changed_ = std::move(f); }
  // Called with each snack-bar text ("Download failed: ...", "Error: ...").
  void setOnSnackBar(std::function<void(const std::string&)> f) { on_snack_ = std::move(f); }

  // Shows the offer dialog.
  void offer(UpdateOffer offer);

  Dialog dialog() const { return dialog_; }
  bool forced() const { return offer_ && offer_->forced; }
  // Whether a click outside (or Escape) closes the dialog shown now.
  bool dismissable() const;

  // The offer dialog.
  static constexpr const char* kOfferTitle = "Update available";
  std::string offerText() const;
  bool laterVisible() const { return !forced(); }
  bool closeAppVisible() const { return forced(); }
  void later();     // closes a dismissable offer
  void closeApp();  // ends the app with exit code 0
  void updateNow(); // starts the download; the progress dialog replaces the offer

  // The progress dialog.
  static constexpr const char* kProgressTitle = "Update app";
  static constexpr const char* kProgressText = "Downloading new version...";
  double progress() const { return progress_.fraction; }
  std::string percentText() const;  // "42%"
  std::string bytesText() const;    // "1.2 MB of 3.4 MB"; "1.2 MB" while the total is unknown

  // The completion dialog.
  static constexpr const char* kCompleteTitle = "Download complete";
  static constexpr const char* kCompleteText = "Your update is ready to install.";
  const std::string& packagePath() const { return package_path_; }
  // Opens the package with the installer and ends the app; when the
  // installer cannot be started the dialog stays and a snack bar says so.
  void install();

  // A click outside or Escape: closes the dialog when it is dismissable.
  void dismiss();

 private:
  void show(Dialog dialog);
  void downloadEnded(DownloadFailure kind, const std::string& message);
  void snack(const std::string& text);

  Options options_;
  std::function<void()> on_changed_;
  std::function<void(const std::string&)> on_snack_;
  std::optional<UpdateOffer> offer_;
  Dialog dialog_ = Dialog::kNone;
  DownloadProgress progress_;
  std::unique_ptr<UpdateDownload> download_;
  std::string package_path_;
};

// "532 B", "12.5 kB", "3.4 MB".
std::string FormatBytes(std::uint64_t bytes);

}  // namespace velmora::updates
