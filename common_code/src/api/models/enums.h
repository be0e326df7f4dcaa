// The backend's two enumerations, their wire values and the handling of
// values this build does not know.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common_code/src/api/models/json_result.h"

// GNU dialects predefine `linux` as a macro; the member below needs the name.
#ifdef linux
#undef linux
#endif

namespace velmora::api {

// Declaration order is the lookup order of the readers.
enum class MemberRole {
  swaggerGeneratedUnknown,  // any value the backend sends that we do not know
  contributor,              // "Contributor"
  membermanager,            // "MemberManager"
};

enum class OperatingSystem {
  swaggerGeneratedUnknown,  // no wire value
  unknown,                  // "Unknown"
  windows,                  // "Windows"
  android,                  // "Android"
  androidtv,                // "AndroidTv"
  macos,                    // "macOS"
  ios,                      // "iOS"
  linux,                    // "Linux"
};

// Wire value of a member; nothing for swaggerGeneratedUnknown.
std::optional<std::string_view> jsonValue(MemberRole role);
std::optional<std::string_view> jsonValue(OperatingSystem os);

// Text form: "MemberRole.contributor", "OperatingSystem.macos".
std::string toString(MemberRole role);
std::string toString(OperatingSystem os);

// The role whose wire value equals `value` exactly (case included);
// swaggerGeneratedUnknown for anything else, including every non-string.
MemberRole memberRoleFromJson(const Json& value);

// Missing (a null Json) reads as an empty list; any other non-array fails.
// Every element yields exactly one role, so length and order are kept.
Result<std::vector<MemberRole>> memberRoleListFromJson(const Json& value);

// An absent list is written as []; a list holding swaggerGeneratedUnknown
// cannot be written and fails.
Result<Json> memberRoleListToJson(const std::optional<std::vector<MemberRole>>& roles);

// Missing, null or a value that names no operating system gives nothing.
std::optional<OperatingSystem> operatingSystemNullableFromJson(const Json& value);

}  // namespace velmora::api
