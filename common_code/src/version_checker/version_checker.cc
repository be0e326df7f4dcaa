/*
 * Builds a checker from the running version and the first feed entry for a platform. The three
 * versions are read and checked against each other first, then the optional fields are added to
 * the new checker. Each problem found here is thrown as FeedError, so a caller gets either a
 * complete checker or none.
 */
#include "common_code/src/version_checker/version_checker.h"

#include "common_code/src/version_checker/update_settings.h"

namespace velmora::updates {
namespace {

using Json = nlohmann::json;

// The result points into feed, so it is valid only while feed lives unchanged. Entries that are
// not objects or lack a text "os" are skipped, not refused.
const Json* PlatformEntry(const Json& feed, const std::string& platform) {
  const auto versions = feed.find("versions");
  if (versions == feed.end() || !versions->is_array()) return nullptr;
  for (const auto& entry : *versions) {
    if (!entry.is_object()) continue;
    const auto os = entry.find("os");
    if (os != entry.end() && os->is_string() && os->get<std::string>() == platform) return &entry;
  }
  return nullptr;
}

// A missing key and a value of another type both give the empty text, which Version::parse then
// refuses.
std::string Text(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Version Read(const std::string& text, const std::string& what) {
  auto v = Version::parse(text);
  if (!v) throw FeedError(what + " cannot be read: \"" + text + "\"");
  return *v;
}

}  // namespace

VersionChecker VersionChecker::fromJson(const std::string& currentVersion, const Json& feed,
                                        const std::string& platform) {
  if (!feed.is_object()) throw FeedError("the feed is not a JSON object");
  const Json* entry = PlatformEntry(feed, platform);
  if (!entry) throw FeedError("the feed has no \"" + platform + "\" entry");
  Version current = Read(currentVersion, "the running version");
  Version latest = Read(Text(*entry, "latest_version"), "latest_version");
  Version minimum = Read(Text(*entry, "minimum_required_version"), "minimum_required_version");
  if (minimum > latest)
    throw FeedError("minimum_required_version " + minimum.text() + " lies above latest_version " +
                    latest.text());
  VersionChecker checker(std::move(current), std::move(latest), std::move(minimum));

  // Only an absent url skips the check; one that is present but empty still goes through it.
  if (const auto url = entry->find("url"); url != entry->end()) {
    if (!url->is_string()) throw FeedError("url is not a text");
    checker.url_ = url->get<std::string>();
    if (auto bad = CheckUpdateUrl(checker.url_)) throw FeedError("url: " + *bad);
  }
  if (const auto sum = entry->find("sha256"); sum != entry->end()) {
    std::string hex = sum->is_string() ? sum->get<std::string>() : std::string();
    bool ok = hex.size() == 64;
    // Letters are lowered before the test, so 'A' to 'F' pass and are stored as 'a' to 'f'.
    for (char& c : hex) {
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    if (!ok) throw FeedError("sha256 is not 64 hexadecimal digits");
    checker.sha256_ = std::move(hex);
  }
  if (const auto size = entry->find("size"); size != entry->end()) {
    // A non-negative number may be held as signed or unsigned in the JSON value, so the sign is
    // tested only for the signed kind. 12.0 is a floating-point value and is refused.
    if (!size->is_number_integer() || (!size->is_number_unsigned() && size->get<std::int64_t>() < 0))
      throw FeedError("size is not a non-negative whole number");
    checker.size_ = size->get<std::uint64_t>();
  }
  return checker;
}

}  // namespace velmora::updates
