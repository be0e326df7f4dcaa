/*
 * Translates the API's enums to and from their JSON strings and to readable names for messages.
 * One table per enum serves both directions, so reading and writing cannot drift apart. The
 * swaggerGeneratedUnknown members are missing from the tables on purpose: no text maps to them by
 * lookup, and writing them yields no value. Matching is exact and case-sensitive, so "macos" is
 * not "macOS".
 */
#include "common_code/src/api/models/enums.h"

#include <array>
#include <utility>

namespace velmora::api {
namespace {

constexpr std::array<std::pair<MemberRole, std::string_view>, 2> kRoleValues{{
    {MemberRole::contributor, "Contributor"},
    {MemberRole::membermanager, "MemberManager"},
}};

// OperatingSystem::unknown is an ordinary value with the text "Unknown", distinct from
// swaggerGeneratedUnknown, which has none.
constexpr std::array<std::pair<OperatingSystem, std::string_view>, 7> kOsValues{{
    {OperatingSystem::unknown, "Unknown"},
    {OperatingSystem::windows, "Windows"},
    {OperatingSystem::android, "Android"},
    {OperatingSystem::androidtv, "AndroidTv"},
    {OperatingSystem::macos, "macOS"},
    {OperatingSystem::ios, "iOS"},
    {OperatingSystem::linux, "Linux"},
}};

std::string_view memberName(MemberRole role) {
  switch (role) {
    case MemberRole::swaggerGeneratedUnknown: return "swaggerGeneratedUnknown";
    case MemberRole::contributor: return "contributor";
    case MemberRole::membermanager: return "membermanager";
  }
  // Reached only by a number cast to the enum that matches no member; having no default label lets
  // the compiler warn when a new member is not handled.
  return "swaggerGeneratedUnknown";
}

std::string_view memberName(OperatingSystem os) {
  switch (os) {
    case OperatingSystem::swaggerGeneratedUnknown: return "swaggerGeneratedUnknown";
    case OperatingSystem::unknown: return "unknown";
    case OperatingSystem::windows: return "windows";
    case OperatingSystem::android: return "android";
    case OperatingSystem::androidtv: return "androidtv";
    case OperatingSystem::macos: return "macos";
    case OperatingSystem::ios: return "ios";
    case OperatingSystem::linux: return "linux";
  }
  return "swaggerGeneratedUnknown";
}

}  // namespace

std::optional<std::string_view> jsonValue(MemberRole role) {
  for (const auto& [member, value] : kRoleValues) {
    if (member == role) return value;
  }
  return std::nullopt;
}

std::optional<std::string_view> jsonValue(OperatingSystem os) {
  for (const auto& [member, value] : kOsValues) {
    if (member == os) return value;
  }
  return std::nullopt;
}

std::string toString(MemberRole role) {
  return "MemberRole." + std::string(memberName(role));
}

std::string toString(OperatingSystem os) {
  return "OperatingSystem." + std::string(memberName(os));
}

// Anything unrecognised, including null and non-strings, becomes the unknown role instead of an
// error, so a role added by the backend does not break parsing.
MemberRole memberRoleFromJson(const Json& value) {
  if (!value.is_string()) return MemberRole::swaggerGeneratedUnknown;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [member, wire] : kRoleValues) {
    if (text == wire) return member;
  }
  return MemberRole::swaggerGeneratedUnknown;
}

// Unrecognised entries keep their place: ["Contributor", "X"] gives contributor and
// swaggerGeneratedUnknown. Null counts as an empty list, while any other non-array is an error.
Result<std::vector<MemberRole>> memberRoleListFromJson(const Json& value) {
  if (value.is_null()) return std::vector<MemberRole>{};
  if (!value.is_array()) return JsonError{"expected an array of roles"};
  std::vector<MemberRole> roles;
  roles.reserve(value.size());
  // A non-string element's textual rendering can never equal a wire value,
  // so it maps to the unknown role without being rendered (rendering a
  // deeply nested element would recurse without bound).
  for (const auto& element : value) roles.push_back(memberRoleFromJson(element));
  return roles;
}

// Stricter than reading: the list from that example fails with an error naming roles[1], and
// nothing of the partly built array is returned. No list at all is written as an empty array, not
// as null.
Result<Json> memberRoleListToJson(const std::optional<std::vector<MemberRole>>& roles) {
  Json out = Json::array();
  if (!roles) return out;
  for (std::size_t i = 0; i < roles->size(); ++i) {
    auto wire = jsonValue((*roles)[i]);
    if (!wire) {
      return JsonError{"roles[" + std::to_string(i) +
                       "]: MemberRole.swaggerGeneratedUnknown has no JSON value"};
    }
    out.push_back(std::string(*wire));
  }
  return out;
}

// Unlike the role reader, this reports unrecognised text as no value, so the caller cannot tell it
// from null. Only the exact text "Unknown" gives OperatingSystem::unknown.
std::optional<OperatingSystem> operatingSystemNullableFromJson(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  for (const auto& [member, wire] : kOsValues) {
    if (text == wire) return member;
  }
  return std::nullopt;
}

}  // namespace velmora::api
