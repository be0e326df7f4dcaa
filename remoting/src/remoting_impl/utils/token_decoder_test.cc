/*
 * Builds tokens from JSON text with the project's own Base64url encoder and runs them through
 * TokenDecoder. The tests cover the truth rules for "attended", the string-only "member_name",
 * what survives a failure halfway through the claims, and which shapes of token are refused. The
 * fixture's log capture lets them check the messages as well as the results.
 */
#include "remoting/src/remoting_impl/utils/token_decoder.h"

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/common/log_capture.h"

namespace remoting {
namespace {

// The third part is just encoded text, not a real signature, which is enough because the decoder
// checks only its encoding.
std::string MakeToken(const std::string& payload_json,
                      const std::string& header_json = R"({"alg":"RS256","typ":"JWT"})") {
  return EncodeBase64Url(header_json) + "." + EncodeBase64Url(payload_json) + "." +
         EncodeBase64Url("signature");
}

// Collects what is logged, so the tests can see "Token decoding failed" and
// check that the token itself never reaches the log.
class TokenDecoderTest : public ::testing::Test {
 protected:
  // The test framework creates a new fixture for each test, so each one has its own capture
  // object.
  velmora::test::LogCapture log_;
};

TEST_F(TokenDecoderTest, AttendedTruthValue) {
  struct Case {
    const char* claim;  // JSON text of the claim, or null for no claim
    bool attended;
  };
  const Case cases[] = {
      {"true", true},   {"false", false}, {"null", false},   {"0", false},
      {"0.0", false},   {"1", true},      {"-2.5", true},    {"\"\"", false},
      {"\"false\"", true}, {"\"0\"", true}, {"[]", true},    {"{}", true},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    // A null claim pointer leaves "attended" out entirely, which must still decode and give the
    // default false; JSON null is a separate case.
    std::string payload = c.claim ? std::string(R"({"sub":"x","attended":)") + c.claim + "}"
                                  : std::string(R"({"sub":"x"})");
    // Decode does not reset earlier values, so a shared decoder would carry true from one case
    // into the one without the claim.
    TokenDecoder decoder;
    EXPECT_TRUE(decoder.Decode(MakeToken(payload))) << payload;
    EXPECT_EQ(decoder.IsAttended(), c.attended) << payload;
  }
}

TEST_F(TokenDecoderTest, ReadsMemberName) {
  TokenDecoder decoder;
  EXPECT_EQ(decoder.GetMemberName(), "");
  EXPECT_TRUE(decoder.Decode(MakeToken(R"({"member_name":"Ana \u00c1lvarez"})")));
  EXPECT_EQ(decoder.GetMemberName(), "Ana \xc3\x81lvarez");
  EXPECT_FALSE(decoder.IsAttended());
}

TEST_F(TokenDecoderTest, MemberNameOfWrongTypeFailsButAttendedCounts) {
  for (const char* name : {"42", "null", "true", "[\"a\"]", "{}"}) {
    TokenDecoder decoder;
    // The text puts "member_name" first on purpose: the order of reading comes from the sorted
    // map, not from the token.
    std::string payload = std::string(R"({"member_name":)") + name + R"(,"attended":true})";
    EXPECT_FALSE(decoder.Decode(MakeToken(payload))) << name;
    // "attended" sorts before "member_name", so it was read first.
    EXPECT_TRUE(decoder.IsAttended()) << name;
    EXPECT_EQ(decoder.GetMemberName(), "") << name;
  }
  // Only the newest message is looked at, because each of the five refused tokens goes through the
  // same capture.
  EXPECT_EQ(log_.Messages().back(), "Token decoding failed");
}

TEST_F(TokenDecoderTest, RejectsMalformedTokens) {
  const std::string header = EncodeBase64Url(R"({"alg":"none"})");
  // Both claims carry values other than the defaults, so a refused token that still set one would
  // show up below.
  const std::string payload = EncodeBase64Url(R"({"attended":true,"member_name":"M"})");
  const std::string sig = EncodeBase64Url("sig");
  // "e30" is the encoding of "{}", the smallest valid header. In the last case the raw string
  // holds a backslash and the digit 0, an escape that JSON does not have, rather than a zero byte;
  // its 26 characters are the whole text.
  const std::vector<std::string> cases = {
      "",
      "abc",
      header + "." + payload,                      // two parts
      header + "." + payload + "." + sig + ".x",   // four parts
      header + "." + payload + "=." + sig,         // padded part
      header + "." + "e30" + "+." + sig,           // not URL-safe
      header + ".Z." + sig,                        // impossible length
      header + "." + payload + ".!!",              // signature not Base64url
      "e30." + EncodeBase64Url("not json") + "." + sig,
      "e30." + EncodeBase64Url("[1,2]") + "." + sig,            // not an object
      "e30." + EncodeBase64Url("\"text\"") + "." + sig,
      "e30." + EncodeBase64Url(R"({"attended":true)") + "." + sig,  // truncated
      "e30." + EncodeBase64Url(R"({"attended":true} x)") + "." + sig,  // trailing text
      EncodeBase64Url("[]") + "." + payload + "." + sig,        // header not an object
      EncodeBase64Url("{") + "." + payload + "." + sig,
      "." + payload + "." + sig,                                // empty header
      header + ".." + sig,                                      // empty payload
      "e30." + EncodeBase64Url(std::string(R"({"attended":true,"a":"\0"})", 26)) + "." + sig,
  };
  for (const auto& token : cases) {
    TokenDecoder decoder;
    // Clearing before each token makes the count below belong to this token alone.
    log_.Clear();
    EXPECT_FALSE(decoder.Decode(token)) << token;
    // The claims are read only after all three parts have passed, so these failures must leave
    // both defaults in place.
    EXPECT_FALSE(decoder.IsAttended()) << token;
    EXPECT_EQ(decoder.GetMemberName(), "") << token;
    // Stops before the index below if nothing was logged. Exactly one message with a fixed text
    // also proves that the token was not written out.
    ASSERT_EQ(log_.Messages().size(), 1u) << token;
    EXPECT_EQ(log_.Messages()[0], "Token decoding failed");
  }
}

TEST_F(TokenDecoderTest, AcceptsUnsignedTokenAndIgnoresOtherClaims) {
  TokenDecoder decoder;
  // The final dot gives an empty third part, without which the token would have two parts and be
  // refused. The nested "zz" and the huge "exp" must parse but are otherwise ignored, and the
  // number 1 counts as true.
  std::string token = EncodeBase64Url(R"({"alg":"none"})") + "." +
                      EncodeBase64Url(R"({"zz":[1,{"b":null}],"attended":1,"exp":1e300})") + ".";
  EXPECT_TRUE(decoder.Decode(token));
  EXPECT_TRUE(decoder.IsAttended());
  EXPECT_TRUE(log_.Messages().empty());
}

}  // namespace
}  // namespace remoting
