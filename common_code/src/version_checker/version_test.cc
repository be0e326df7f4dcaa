// Version texts and the feed reader.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/version_checker/version.h"
#include "common_code/src/version_checker/version_checker.h"

namespace velmora::updates {
namespace {

using Json = nlohmann::json;

// Each text is checked only for being accepted or refused; the values read are covered by the
// comparison test.
TEST(VersionParse, AcceptsTheFormAndRefusesEverythingElse) {
  struct Case {
    std::string text;
    bool ok;
  };
  // Some refusals come from the cutting order: "-1.2.3" is taken as pre-release "1.2.3" behind an
  // empty number, and "1.2.3-" leaves an empty identifier. 18446744073709551616 is one more than
  // 64 bits can hold.
  const std::vector<Case> cases = {
      {"1", true},           {"1.2", true},          {"1.2.3", true},
      {"1.2.3-rc.1", true},  {"1.2.3+build.7", true}, {"1.2.3-beta+exp.sha.5114f85", true},
      {"01.2.3", true},      {"", false},            {" 1.2.3", false},
      {"1.2.3 ", false},     {"v1.2.3", false},      {"1.2.3.4", false},
      {"1..3", false},       {"1.2.", false},        {"-1.2.3", false},
      {"1.2.3-", false},     {"1.2.3+", false},      {"1.2.3-rc..1", false},
      {"1.2.3-r/c", false},  {"../1.2.3", false},    {"18446744073709551616", false},
      {"1.x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Version::parse(c.text).has_value(), c.ok) << c.text;
}

// Several pairs would come out the other way round as plain text, such as "2" and "10", or
// "alpha.2" and "alpha.10".
TEST(VersionCompare, NumericPerComponentWithPreReleasePrecedence) {
  // Each pair: a < b.
  const std::vector<std::pair<std::string, std::string>> less = {
      {"1.9.0", "1.10.0"},          {"1.2.9", "1.2.10"},         {"2", "10"},
      {"1.0.0-rc.1", "1.0.0"},      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.2", "1.0.0-alpha.10"}, {"1.0.0-2", "1.0.0-alpha"},
      {"1.0.0-alpha", "1.0.0-beta"}, {"0.9.9", "1"},
  };
  // Both directions are checked, so a comparison that calls a pair equal fails too. The
  // dereference needs every text in the table to be one that parse accepts.
  for (const auto& [a, b] : less) {
    EXPECT_LT(*Version::parse(a), *Version::parse(b)) << a << " < " << b;
    EXPECT_GT(*Version::parse(b), *Version::parse(a)) << b << " > " << a;
  }
  // Missing parts count as 0; build metadata and leading zeros do not count.
  EXPECT_EQ(*Version::parse("1"), *Version::parse("1.0.0"));
  // The kept texts differ here, yet the versions are equal because == goes through <=>, which does
  // not look at the text.
  EXPECT_EQ(*Version::parse("1.2.3+a"), *Version::parse("1.2.3+b"));
  EXPECT_EQ(*Version::parse("1.02.3"), *Version::parse("1.2.3"));
}

// Puts a macOS entry in front of the given one. Its 9.0.0 versions would turn the expected results
// around if the reader ignored "os". A null argument leaves the macOS entry alone, which gives a
// feed without a Linux entry.
Json Feed(Json linux_entry) {
  Json feed = {{"versions",
                Json::array({{{"os", "macos"},
                              {"latest_version", "9.0.0"},
                              {"minimum_required_version", "9.0.0"},
                              {"url", "https://download.velmora.com/mac.pkg"}}})}};
  if (!linux_entry.is_null()) feed["versions"].push_back(std::move(linux_entry));
  return feed;
}

// A valid entry without the optional "sha256" and "size"; tests add or spoil single fields from
// here.
Json Entry(const std::string& latest, const std::string& minimum) {
  return {{"os", "linux"},
          {"latest_version", latest},
          {"minimum_required_version", minimum},
          {"url", "https://download.velmora.com/velmora.deb"}};
}

// Covers the two answers drawn from the versions, then the choice of entry and the optional
// fields.
TEST(VersionCheckerFromJson, ReadsTheLinuxEntry) {
  struct Case {
    std::string name;
    std::string current;
    Json feed;
    bool upToDate, needsUpdate;
  };
  // The bounds are where the answers change. At the minimum, 1.0.0 < 1.0.0 is false, so no update
  // is needed, though 1.0.0 is still behind 1.2.0. In the last case 1.9.0 lies below 1.10.0
  // because 9 < 10.
  const std::vector<Case> cases = {
      {"same version", "1.2.0", Feed(Entry("1.2.0", "1.0.0")), true, false},
      {"newer than latest", "1.3.0", Feed(Entry("1.2.0", "1.0.0")), true, false},
      {"newer available", "1.1.0", Feed(Entry("1.2.0", "1.0.0")), false, false},
      {"at the minimum", "1.0.0", Feed(Entry("1.2.0", "1.0.0")), false, false},
      {"below the minimum", "0.9.0", Feed(Entry("1.2.0", "1.0.0")), false, true},
      {"numeric, not textual", "1.9.0", Feed(Entry("1.10.0", "1.10.0")), false, true},
  };
  for (const auto& c : cases) {
    auto checker = VersionChecker::fromJson(c.current, c.feed, "linux");
    EXPECT_EQ(checker.isUpToDate(), c.upToDate) << c.name;
    EXPECT_EQ(checker.needsUpdate(), c.needsUpdate) << c.name;
    EXPECT_EQ(checker.url(), "https://download.velmora.com/velmora.deb") << c.name;
  }
  // The first Linux entry counts; the checksum is kept in lower case.
  Json feed = Feed(Entry("2.0.0", "1.0.0"));
  // Index 1 is the Linux entry, since Feed puts the macOS one at index 0.
  feed["versions"][1]["sha256"] = std::string(64, 'A');
  // An int is stored as a signed JSON number, so this takes the path that also tests the sign.
  feed["versions"][1]["size"] = 1234;
  // A second Linux entry with higher versions, which must not replace the first.
  feed["versions"].push_back(Entry("3.0.0", "3.0.0"));
  auto checker = VersionChecker::fromJson("1.5.0", feed, "linux");
  EXPECT_EQ(checker.latestVersion().text(), "2.0.0");
  EXPECT_EQ(checker.sha256(), std::string(64, 'a'));
  EXPECT_EQ(checker.size(), 1234u);
  // Without "url" the offer carries none.
  Json no_url = Entry("2.0.0", "1.0.0");
  // With the key gone the address check is not run and the url keeps its empty default.
  no_url.erase("url");
  EXPECT_EQ(VersionChecker::fromJson("1.0.0", Feed(no_url), "linux").url(), "");
}

TEST(VersionCheckerFromJson, RefusesFeedsItCannotUse) {
  // Changes one field of an otherwise valid entry, so only that field can be the cause of the
  // refusal.
  auto with = [](const char* key, Json value) {
    Json entry = Entry("2.0.0", "1.0.0");
    entry[key] = std::move(value);
    return Feed(entry);
  };
  struct Case {
    std::string name;
    std::string current;
    Json feed;
  };
  // Wrong types and missing versions fail as unreadable versions, because both are read as the
  // empty text. "Linux" fails because the platform name is compared exactly, which leaves no
  // matching entry.
  const std::vector<Case> cases = {
      {"not an object", "1.0.0", Json::array()},
      {"no versions", "1.0.0", Json::object()},
      {"versions not a list", "1.0.0", {{"versions", "linux"}}},
      {"only a macos entry", "1.0.0", Feed(nullptr)},
      {"os in another case", "1.0.0", with("os", "Linux")},
      {"empty latest", "1.0.0", with("latest_version", "")},
      {"latest not a text", "1.0.0", with("latest_version", 2)},
      {"minimum missing", "1.0.0", [] { Json e = Entry("2.0.0", "1.0.0"); e.erase("minimum_required_version"); return Feed(e); }()},
      {"minimum above latest", "1.0.0", Feed(Entry("2.0.0", "2.0.1"))},
      {"running version unreadable", "dev", Feed(Entry("2.0.0", "1.0.0"))},
      {"plain http package", "1.0.0", with("url", "http://download.velmora.com/v.deb")},
      {"other scheme", "1.0.0", with("url", "file:///etc/passwd")},
      {"url with credentials", "1.0.0", with("url", "https://u:p@download.velmora.com/v.deb")},
      {"url not a text", "1.0.0", with("url", 5)},
      {"short checksum", "1.0.0", with("sha256", "abcd")},
      {"checksum not hex", "1.0.0", with("sha256", std::string(64, 'g'))},
      {"negative size", "1.0.0", with("size", -1)},
      {"size as text", "1.0.0", with("size", "12")},
  };
  // Expecting FeedError itself means that an exception of the JSON library escaping from the
  // reader would fail the case.
  for (const auto& c : cases) {
    EXPECT_THROW(VersionChecker::fromJson(c.current, c.feed, "linux"), FeedError) << c.name;
  }
}

}  // namespace
}  // namespace velmora::updates
