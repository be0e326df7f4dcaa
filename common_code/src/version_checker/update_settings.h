// Where the update check looks and where a downloaded package goes.
//
//   VELMORA_UPDATE_URL      the download host (the feed is "<host>/updates.json");
//                           https, or plain http to the loopback interface
//   VELMORA_UPDATE_CA_FILE  PEM bundle that replaces the system trust store
//                           for the feed and the package download
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common_code/src/api/service/http_transport.h"

namespace velmora::updates {

inline constexpr char kDefaultUpdateHost[] = "https://download.velmora.com";
inline constexpr char kUpdateFeedPath[] = "updates.json";
// The feed entry this build reads: the first one whose "os" is this.
inline constexpr char kFeedPlatform[] = "linux";

// VELMORA_UPDATE_URL when set and not empty, else the built-in host.
std::string UpdateHostUrl();

// Feed and package transfers: certificate checks always on;
// VELMORA_UPDATE_CA_FILE when set.
api::TransportOptions UpdateTransportOptions();

// The running app's version, fixed at build time.
std::string AppVersion();

// The user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else
// ~/Downloads); without HOME, "Downloads" in this user's private folder in
// the temporary folder, or empty (logged) when that folder is refused.
std::string DownloadFolder();

// The package's file name: a fixed pattern around a version that has been
// read as a Version (so it holds only [0-9A-Za-z.+-], never a slash). The
// feed's address never names the file.
std::string PackageFileName(std::string_view version);

// Whether the feed or a package may be fetched from `url`: https to any
// host, or plain http only to 127.0.0.1, ::1 or localhost (tests); no user
// name or password, no white space. Answers the reason when not.
std::optional<std::string> CheckUpdateUrl(std::string_view url);

}  // namespace velmora::updates
