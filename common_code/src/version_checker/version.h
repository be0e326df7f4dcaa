// Version texts of the app and of the update feed: a major number,
// optionally ".minor" and ".patch" (missing parts count as 0), optionally
// "-" and a pre-release part, optionally "+" and build metadata. Compared by
// semantic-versioning precedence: numbers numerically, one component at a
// time; build metadata is not compared.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::updates {

class Version {
 public:
  // None when the text does not have the form above (the empty text, a
  // blank, a sign, a number too large for 64 bits, an empty identifier).
  static std::optional<Version> parse(std::string_view text);

  std::uint64_t major() const { return major_; }
  std::uint64_t minor() const { return minor_; }
  std::uint64_t patch() const { return patch_; }
  const std::vector<std::string>& preRelease() const { return pre_; }
  // The text it was read from.
  const std::string& text() const { return text_; }

  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }

 private:
  std::uint64_t major_ = 0, minor_ = 0, patch_ = 0;
  std::vector<std::string> pre_;
  std::string text_;
};

}  // namespace velmora::updates
