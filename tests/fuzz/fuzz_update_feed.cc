// The update feed as the update check reads it: JSON text without
// exceptions, then this platform's entry against a running version. The
// first line, when the text has one, is read as a second version for the
// comparison properties.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common_code/src/version_checker/update_settings.h"
#include "common_code/src/version_checker/version.h"
#include "common_code/src/version_checker/version_checker.h"
#include "tests/fuzz/fuzz_check.h"

namespace updates = velmora::updates;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t newline = text.find('\n');
  const std::string_view first = text.substr(0, newline);

  // Versions: ordering is reflexive and antisymmetric; a readable version
  // names a file without a path.
  if (auto v = updates::Version::parse(first)) {
    FUZZ_CHECK(*v == *v);
    FUZZ_CHECK(updates::PackageFileName(v->text()).find('/') == std::string::npos);
    auto other = updates::Version::parse("1.2.3-rc.1");
    FUZZ_CHECK(((*v < *other) + (*v > *other) + (*v == *other)) == 1);
  }

  const auto feed = nlohmann::json::parse(text.substr(newline == std::string_view::npos ? 0 : newline + 1),
                                          nullptr, false);
  if (feed.is_discarded()) return 0;
  try {
    auto checker = updates::VersionChecker::fromJson("1.0.0", feed, updates::kFeedPlatform);
    FUZZ_CHECK(checker.minimumRequiredVersion() <= checker.latestVersion());
    FUZZ_CHECK(checker.url().empty() || !updates::CheckUpdateUrl(checker.url()));
    if (checker.sha256()) FUZZ_CHECK(checker.sha256()->size() == 64);
    // Up to date and below the minimum exclude each other.
    FUZZ_CHECK(!(checker.isUpToDate() && checker.needsUpdate()));
  } catch (const updates::FeedError& e) {
    FUZZ_CHECK(std::string(e.what()).size() > 0);
  }
  return 0;
}
