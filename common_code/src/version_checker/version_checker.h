// The update feed read against the running version.
//
// Feed (JSON object): "versions", an array of entries; this build reads the
// first entry whose "os" is kFeedPlatform ("linux"):
//   "latest_version"            the newest version
//   "minimum_required_version"  the lowest version that may still be used
//   "url"                       the package's address (https)
//   "sha256"                    optional: the package's SHA-256, 64 hex digits
//   "size"                      optional: the package's length in bytes
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "common_code/src/version_checker/version.h"

namespace velmora::updates {

// A feed that cannot be used; the message says why.
class FeedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VersionChecker {
 public:
  // Fails with FeedError when the running version or a version of the entry
  // cannot be read (an absent one counts as the empty text), when there is
  // no entry for this platform, when the minimum lies above the latest,
  // when "url" is there but not an acceptable address, or when "sha256" or
  // "size" are there but malformed.
  static VersionChecker fromJson(const std::string& currentVersion, const nlohmann::json& feed,
                                 const std::string& platform);

  const Version& currentVersion() const { return current_; }
  const Version& latestVersion() const { return latest_; }
  const Version& minimumRequiredVersion() const { return minimum_; }
  // Empty when the entry gives none.
  const std::string& url() const { return url_; }
  // Lower-case hex.
  const std::optional<std::string>& sha256() const { return sha256_; }
  const std::optional<std::uint64_t>& size() const { return size_; }

  bool isUpToDate() const { return current_ >= latest_; }
  bool needsUpdate() const { return current_ < minimum_; }

 private:
  VersionChecker(Version current, Version latest, Version minimum)
      : current_(std::move(current)), latest_(std::move(latest)), minimum_(std::move(minimum)) {}

  Version current_, latest_, minimum_;
  std::string url_;
  std::optional<std::string> sha256_;
  std::optional<std::uint64_t> size_;
};

}  // namespace velmora::updates
