/*
 * Checks the user name against complete expected strings, then the refusal of tokens with another
 * number of parts, and finally the two text helpers on their own.
 */
#include "remoting/src/remoting_impl/signaling_channel/signaling_user_name.h"

#include <gtest/gtest.h>

namespace remoting {
namespace {

TEST(SignalingUserNameTest, BuildsAuthorizerUserNameFromToken) {
  struct Case {
    const char* token;
    const char* signature;  // expected encoded signature
    const char* rest;       // expected "header.payload"
  } cases[] = {
      // length 3 mod 4 -> one "=", 2 mod 4 -> two.
      {"eyJh.eyJzdWIiOiIxIn0.ab-_cde", "ab%2B%2Fcde%3D", "eyJh.eyJzdWIiOiIxIn0"},
      {"h.p.-_", "%2B%2F%3D%3D", "h.p"},
      {"h.p.abcd", "abcd", "h.p"},
      // Empty parts still count; header and payload pass unchanged.
      {"h..sig", "sig%3D", "h."},
      {"..", "", "."},
      {"a+b/c.x=y.s~", "s~%3D%3D", "a+b/c.x=y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    std::optional<std::string> name = BuildUserName(c.token);
    // Stops the test here when no name was built, since the next check dereferences the optional.
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, std::string("?x-amz-customauthorizer-signature=") + c.signature +
                         "&token=" + c.rest);
  }
}

TEST(SignalingUserNameTest, RefusesTokenWithoutExactlyThreeParts) {
  // Empty parts count here too: "" is one part, "..." is four, and "a.b.c." has an empty fourth.
  for (const char* token : {"", "abc", "a.b", "a.b.c.d", "...", "a.b.c."}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(BuildUserName(token));
  }
}

TEST(SignalingUserNameTest, UrlEncodeKeepsUnreservedAndEscapesEveryOtherByte) {
  EXPECT_EQ(UrlEncode("AZaz09-._~"), "AZaz09-._~");
  // The length 8 keeps the embedded zero byte and the FF after it in the input.
  EXPECT_EQ(UrlEncode(std::string("+/= &?\0\xff", 8)), "%2B%2F%3D%20%26%3F%00%FF");
  // Padding goes purely by length: five characters get three "=" to reach eight, although no valid
  // Base64 text ends that way.
  EXPECT_EQ(Base64UrlToBase64("a-b_c"), "a+b/c===");
  EXPECT_EQ(Base64UrlToBase64(""), "");
}

}  // namespace
}  // namespace remoting
