/*
 * Checks the sign-in's random and hashing helpers: the challenge against a known example, the
 * verifiers by counting characters, the UUIDs by their form, and base64url by round trips and
 * refused input.
 */
#include "common_code/src/login/pkce.h"

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <set>

namespace velmora::login {
namespace {

TEST(PkceTest, ChallengeMatchesTheStandardsExample) {
  EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(PkceTest, VerifiersUseTheWholeAlphabetEvenly) {
  const std::string alphabet = kVerifierAlphabet;
  std::array<int, 66> counts{};
  std::set<std::string> seen;
  // Gives 256000 characters, about 3900 for each of the 66, so chance alone stays far inside the
  // 0.1 tolerance below.
  constexpr int kVerifiers = 2000;
  for (int i = 0; i < kVerifiers; ++i) {
    const std::string v = CreateCodeVerifier();
    ASSERT_EQ(v.size(), 128u);
    seen.insert(v);
    for (char c : v) {
      const auto at = alphabet.find(c);
      ASSERT_NE(at, std::string::npos) << c;
      ++counts[at];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kVerifiers));
  // Taking a byte modulo 66 would favour the first 58 characters by a third;
  // with rejection both groups match.
  double head = 0, tail = 0;
  // 256 is 3 * 66 + 58, so a plain modulo would reach indexes 0 to 57 from four byte values and
  // the other 8 from three.
  for (int i = 0; i < 58; ++i) head += counts[i];
  for (int i = 58; i < 66; ++i) tail += counts[i];
  const double ratio = (head / 58) / (tail / 8);
  EXPECT_NEAR(ratio, 1.0, 0.1);
}

TEST(PkceTest, StatesAreVersionFourUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string s = NewUuidV4();
    EXPECT_TRUE(std::regex_match(s, form)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(PkceTest, ComparisonsAndBase64Url) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEquals("", "a"));
  // Lengths 0 to 4 cover each remainder of three; the explicit length keeps the zero byte.
  for (const std::string& bytes : std::vector<std::string>{"", "f", "fo", "foo", "foob", std::string("\xff\xfe\x00", 3)}) {
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)), bytes);
  }
  // The bits split into 62, 63 and 60, which are '-', '_' and '8'.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  EXPECT_FALSE(Base64UrlDecode("a+b/").has_value());
  EXPECT_FALSE(Base64UrlDecode("abcde").has_value());
}

}  // namespace
}  // namespace velmora::login
