/*
 * Settles where updates come from, which addresses may be used and where a package is stored. The
 * environment is read anew on each call, so a changed variable takes effect at the next one.
 * CheckUpdateUrl is separate from UpdateHostUrl, which returns an override without checking it, so
 * callers have to apply the rule themselves.
 */
#include "common_code/src/version_checker/update_settings.h"

#include <curl/curl.h>

#include <QStandardPaths>
#include <QString>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "app_version.h"
#include "platform/private_folder/private_folder.h"

namespace velmora::updates {
namespace {

// Unset and empty variables both come back as an empty string, so callers need a single test.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlStr {
  char* p = nullptr;
  ~CurlStr() { curl_free(p); }
};

// A part that is absent and one that can't be read both give nullopt. The text is copied before
// CurlStr frees libcurl's own string.
std::optional<std::string> Part(CURLU* u, CURLUPart what) {
  CurlStr s;
  if (curl_url_get(u, what, &s.p, 0) != CURLUE_OK || !s.p) return std::nullopt;
  return std::string(s.p);
}

}  // namespace

std::string UpdateHostUrl() {
  const std::string url = Env("VELMORA_UPDATE_URL");
  return url.empty() ? std::string(kDefaultUpdateHost) : url;
}

api::TransportOptions UpdateTransportOptions() {
  api::TransportOptions options;
  options.ca_file = Env("VELMORA_UPDATE_CA_FILE");
  // The feed is a small document.
  options.max_body_bytes = 1024 * 1024;
  return options;
}

std::string AppVersion() { return kAppVersion; }

std::string DownloadFolder() {
  const std::string home = Env("HOME");
  if (home.empty()) {
    // The package would be installed from here: a folder of this user's own
    // in the temporary folder, never one where another user could swap it.
    const std::string own = platform::PrivateTemporaryFolder();
    // Gives up with an empty path instead of falling back to a shared folder.
    if (own.empty()) {
      spdlog::error("No private folder to download the update into");
      return {};
    }
    return own + "/Downloads";
  }
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!folder.isEmpty()) return folder.toStdString();
  return home + "/Downloads";
}

std::string PackageFileName(std::string_view version) {
  return "velmora_" + std::string(version) + "_amd64.deb";
}

std::optional<std::string> CheckUpdateUrl(std::string_view url) {
  // This runs before the text goes to libcurl as a C string: a zero byte would end it early, and
  // the part after it would go unchecked.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return std::string("the address holds white space or control characters");
  }
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  const std::string text(url);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::string("the address cannot be read");
  const auto scheme = Part(u.get(), CURLUPART_SCHEME);
  const auto host = Part(u.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::string("the address has no host");
  if (Part(u.get(), CURLUPART_USER) || Part(u.get(), CURLUPART_PASSWORD))
    return std::string("the address carries a user name or password");
  if (*scheme == "https") return std::nullopt;
  if (*scheme == "http" && (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost"))
    return std::nullopt;
  return std::string("only https addresses are used");
}

}  // namespace velmora::updates
