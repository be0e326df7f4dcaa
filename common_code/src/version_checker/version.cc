/*
 * Reads a version text into up to three numbers and a list of pre-release identifiers, and orders
 * two such results. Parsing first cuts off the build metadata, then the pre-release part, and
 * reads the rest as dotted numbers; one bad piece makes the whole parse fail. Comparison uses only
 * the numbers and the identifiers, so build metadata is checked for form but survives only in the
 * kept text.
 */
#include "common_code/src/version_checker/version.h"

#include <charconv>

namespace velmora::updates {
namespace {

bool IsDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> Number(std::string_view s) {
  if (!IsDigits(s)) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports a value that does not fit, so 18446744073709551616 (2 to the 64th) is
  // refused instead of wrapping to 0.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
std::optional<std::vector<std::string>> Identifiers(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    // After a trailing dot start equals the size, where substr still gives an empty view, so "rc."
    // fails on its second identifier.
    std::string_view id = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-';
      if (!ok) return std::nullopt;
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Digit strings may be longer than 64 bits allow, so they are never converted: "2" sorts before
// "10" because it has fewer digits.
std::strong_ordering CompareIdentifier(const std::string& a, const std::string& b) {
  const bool an = IsDigits(a), bn = IsDigits(b);
  if (an && bn) {
    // Numerically: compare lengths without leading zeros, then digits.
    auto strip = [](const std::string& s) {
      size_t i = s.find_first_not_of('0');
      return i == std::string::npos ? std::string_view() : std::string_view(s).substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    return sa.compare(sb) <=> 0;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
  Version v;
  v.text_ = std::string(text);
  std::string_view rest = text;
  // The plus is looked for first because metadata may itself hold a dash, as in "1.2.3+a-b".
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!Identifiers(rest.substr(plus + 1))) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; "1.0.0-x-y" has the single identifier "x-y".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = Identifiers(rest.substr(dash + 1));
    if (!pre) return std::nullopt;
    v.pre_ = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major_, &v.minor_, &v.patch_};
  size_t index = 0, start = 0;
  for (;;) {
    if (index == 3) return std::nullopt;
    const size_t dot = rest.find('.', start);
    auto n = Number(rest.substr(start, dot == std::string_view::npos ? rest.npos : dot - start));
    if (!n) return std::nullopt;
    *parts[index++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return v;
}

std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = major_ <=> o.major_; c != 0) return c;
  if (auto c = minor_ <=> o.minor_; c != 0) return c;
  if (auto c = patch_ <=> o.patch_; c != 0) return c;
  // A pre-release comes before its release.
  if (pre_.empty() || o.pre_.empty()) {
    if (pre_.empty() && o.pre_.empty()) return std::strong_ordering::equal;
    return pre_.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const size_t n = std::min(pre_.size(), o.pre_.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = CompareIdentifier(pre_[i], o.pre_[i]); c != 0) return c;
  }
  // With all shared identifiers equal the longer list is higher: alpha sorts before alpha.1.
  return pre_.size() <=> o.pre_.size();
}

}  // namespace velmora::updates
