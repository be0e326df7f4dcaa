// Downloads an update package into the user's download folder, checking
// what arrives before anyone may open it.
//
// The package is written to "<name>.part" and renamed to its final name only
// when the reply's status was 200, its length matches the announced length
// (the Content-Length and, when the feed gives one, the feed's size) and its
// SHA-256 matches the feed's, when the feed gives one. Anything else removes
// the partial file and reports the failure. A reply is read only up to the
// feed's size, or up to kMaxPackageSize when the feed gives none. The file
// name is a fixed pattern around the version (PackageFileName); the address
// never names it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common_code/src/api/service/http_transport.h"
#include "common_code/src/version_checker/update_check.h"

namespace velmora::updates {

// The most a package may have when the feed gives no size (the shell's
// package is some tens of MiB).
inline constexpr std::uint64_t kMaxPackageSize = 1024ull * 1024 * 1024;

struct DownloadRequest {
  std::string url;
  std::string version;
  std::optional<std::string> sha256;  // lower-case hex
  std::optional<std::uint64_t> size;
  std::string folder;  // empty: DownloadFolder()
  std::optional<api::TransportOptions> transport;  // none: UpdateTransportOptions()
  std::uint64_t ceiling = kMaxPackageSize;  // the bound without `size` (tests lower it)

  static DownloadRequest forOffer(const UpdateOffer& offer);
};

struct DownloadProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;  // 0: unknown
  // received / total, or 1.0 while the total is unknown.
  double fraction = 0.0;
};

enum class DownloadFailure {
  kStart,      // nothing could be asked: a bad address, no folder, no connection
  kReception,  // a reply came, but not a usable package
};

struct DownloadCallbacks {
  std::function<void(const DownloadProgress&)> onProgress;
  std::function<void(const std::string& path)> onComplete;
  std::function<void(DownloadFailure, const std::string& message)> onFailed;
};

class UpdateDownload {
 public:
  // UI loop. Starts the transfer on its own thread ("update_download") and
  // returns at once. The callbacks run on the UI loop through `poster`:
  // progress any number of times (the newest value; values in between may
  // be skipped), then exactly one of onComplete and onFailed. None runs
  // after this object has gone.
  static std::unique_ptr<UpdateDownload> start(DownloadRequest request, Poster poster,
                                               DownloadCallbacks callbacks);
  // Stops a transfer under way and removes its partial file.
  ~UpdateDownload();

  UpdateDownload(const UpdateDownload&) = delete;
  UpdateDownload& operator=(const UpdateDownload&) = delete;

  struct Shared;

 private:
  explicit UpdateDownload(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

// Hands the package to the desktop's installer: "xdg-open <path>", the path
// as its one argument. False when it could not be started.
bool OpenPackage(const std::string& path);

}  // namespace velmora::updates
