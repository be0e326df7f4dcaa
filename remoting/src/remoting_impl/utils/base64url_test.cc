#include "remoting/src/remoting_impl/utils/base64url.h"

#include <gtest/gtest.h>

namespace remoting {
namespace {

TEST(Base64UrlTest, RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t len = 0; len <= all.size(); ++len) {
    std::string bytes = all.substr(all.size() - len);
    std::string text = EncodeBase64Url(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(DecodeBase64Url(text), bytes) << len;
  }
}

TEST(Base64UrlTest, KnownValues) {
  EXPECT_EQ(DecodeBase64Url(""), "");
  EXPECT_EQ(DecodeBase64Url("Zg"), "f");
  EXPECT_EQ(DecodeBase64Url("Zm8"), "fo");
  EXPECT_EQ(DecodeBase64Url("Zm9v"), "foo");
  EXPECT_EQ(DecodeBase64Url("-_8"), "\xfb\xff");
}

TEST(Base64UrlTest, RejectsHostileText) {
  const char* cases[] = {
      "Z",          // a lone character in the last group
      "Zm9vY",      // the same after a full group
      "Zg==",       // padding
      "Zm8=",       // padding
      "+/8",        // standard alphabet, not URL-safe
      "Zm 9v",      // white space
      "Zm9v\n",     // trailing newline
      "Zh",         // non-zero unused bits (canonical form is "Zg")
      "Zm9",        // non-zero unused bits (canonical form is "Zm8")
      "Zm9v.",      // separator inside a part
      "\xc3\xa9Zg", // non-ASCII
  };
  for (const char* text : cases) {
    EXPECT_FALSE(DecodeBase64Url(text).has_value()) << text;
  }
  EXPECT_FALSE(DecodeBase64Url(std::string("Zm\0v", 4)).has_value());
}

}  // namespace
}  // namespace remoting
