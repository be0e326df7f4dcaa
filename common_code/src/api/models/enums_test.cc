/*
 * Pins how the two backend enumerations cross between JSON and C++. Roles are read singly and in
 * lists, then written back, while operating systems are read through the nullable reader. The two
 * readers treat unfamiliar input differently: a role becomes swaggerGeneratedUnknown, an operating
 * system becomes an empty optional. The last test keeps the wire values apart from the member
 * names used for text.
 */
#include "common_code/src/api/models/enums.h"

#include <gtest/gtest.h>

namespace velmora::api {
namespace {

TEST(MemberRoleReading, ExactWireValuesOnly) {
  // The near misses differ from a wire value by one property each: first letter case, a trailing
  // space, or the right text wrapped in an array or used as an object key. None may be trimmed,
  // folded or unwrapped into a match.
  const std::vector<std::pair<Json, MemberRole>> cases = {
      {"Contributor", MemberRole::contributor},
      {"MemberManager", MemberRole::membermanager},
      {"contributor", MemberRole::swaggerGeneratedUnknown},
      {"Contributor ", MemberRole::swaggerGeneratedUnknown},
      {"", MemberRole::swaggerGeneratedUnknown},
      {1, MemberRole::swaggerGeneratedUnknown},
      {true, MemberRole::swaggerGeneratedUnknown},
      {nullptr, MemberRole::swaggerGeneratedUnknown},
      {Json::array({"Contributor"}), MemberRole::swaggerGeneratedUnknown},
      {Json::object({{"Contributor", 1}}), MemberRole::swaggerGeneratedUnknown},
  };
  for (const auto& [value, expected] : cases) {
    // The dumped input is streamed so that a failing row can be told from the others in the loop.
    EXPECT_EQ(memberRoleFromJson(value), expected) << value.dump();
  }
}

TEST(MemberRoleReading, ListsKeepLengthAndOrder) {
  // A null element still counts as an element, so five inputs give five roles.
  auto roles = memberRoleListFromJson(Json::parse(R"(["MemberManager",null,7,{"a":[1]},"Contributor"])"));
  ASSERT_TRUE(roles.ok());
  EXPECT_EQ(*roles, (std::vector{MemberRole::membermanager, MemberRole::swaggerGeneratedUnknown,
                                 MemberRole::swaggerGeneratedUnknown,
                                 MemberRole::swaggerGeneratedUnknown, MemberRole::contributor}));

  // Json() is null, which stands for a missing list.
  EXPECT_TRUE(memberRoleListFromJson(Json()).value().empty());
  EXPECT_FALSE(memberRoleListFromJson(Json("Contributor")).ok());
  EXPECT_FALSE(memberRoleListFromJson(Json::object()).ok());

  // A deeply nested element is one unknown role, not a stack overflow.
  std::string deep = "[" + std::string(100000, '[') + std::string(100000, ']') + "]";
  // The outermost brackets are the list itself; its single element is an array nested 100,000
  // levels deep.
  auto hostile = memberRoleListFromJson(Json::parse(deep));
  ASSERT_TRUE(hostile.ok());
  EXPECT_EQ(*hostile, std::vector{MemberRole::swaggerGeneratedUnknown});
}

TEST(MemberRoleWriting, WireValuesAndUnknownFails) {
  EXPECT_EQ(memberRoleListToJson(std::nullopt)->dump(), "[]");
  EXPECT_EQ(memberRoleListToJson(std::vector<MemberRole>{})->dump(), "[]");
  EXPECT_EQ(memberRoleListToJson(std::vector{MemberRole::contributor, MemberRole::membermanager})
                ->dump(),
            R"(["Contributor","MemberManager"])");
  // The known role comes first, so the reported index must be 1 and not simply the first position.
  auto bad = memberRoleListToJson(std::vector{MemberRole::contributor,
                                              MemberRole::swaggerGeneratedUnknown});
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("roles[1]"), std::string::npos);
}

TEST(OperatingSystemReading, UnknownValuesReadAsAbsent) {
  // "Unknown" is a real wire value and gives a present member, whereas the member name
  // "swaggerGeneratedUnknown" is not accepted as text.
  const std::vector<std::pair<Json, std::optional<OperatingSystem>>> cases = {
      {"Unknown", OperatingSystem::unknown},
      {"Windows", OperatingSystem::windows},
      {"Android", OperatingSystem::android},
      {"AndroidTv", OperatingSystem::androidtv},
      {"macOS", OperatingSystem::macos},
      {"iOS", OperatingSystem::ios},
      {"Linux", OperatingSystem::linux},
      {"macos", std::nullopt},
      {"swaggerGeneratedUnknown", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {5, std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(operatingSystemNullableFromJson(value), expected) << value.dump();
  }
}

TEST(EnumerationText, NameDotMember) {
  EXPECT_EQ(toString(MemberRole::contributor), "MemberRole.contributor");
  EXPECT_EQ(toString(MemberRole::swaggerGeneratedUnknown), "MemberRole.swaggerGeneratedUnknown");
  // The text form takes the member's spelling, macos, while the wire value below is macOS.
  EXPECT_EQ(toString(OperatingSystem::macos), "OperatingSystem.macos");
  EXPECT_EQ(jsonValue(OperatingSystem::macos), "macOS");
  EXPECT_EQ(jsonValue(OperatingSystem::swaggerGeneratedUnknown), std::nullopt);
  EXPECT_EQ(jsonValue(MemberRole::membermanager), "MemberManager");
}

}  // namespace
}  // namespace velmora::api
