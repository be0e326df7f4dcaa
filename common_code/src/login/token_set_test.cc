/*
 * Checks how token endpoint answers and stored records become a TokenSet, and which of them are
 * refused. The first two tests send table rows through Read, which fixes the send time, endpoint
 * and requested scopes, so a row varies only the status, Content-Type and body. The record tests
 * write a set, compare its text and read it back, or feed in bad text. The last test builds a
 * UserProfile from the claims of an identity token.
 */
#include "common_code/src/login/token_set.h"

#include <gtest/gtest.h>

#include "common_code/src/login/credentials.h"

namespace velmora::login {
namespace {

// A fixed send time lets expiries be compared exactly instead of against the running clock.
const Clock::time_point kSent = Clock::time_point(std::chrono::seconds(1'700'000'000));
const std::string kEndpoint = "https://id.example/realms/velmora/protocol/openid-connect/token";

// An answer without a scope is expected to get the two scopes requested here; one that names its
// own keeps those instead.
TokenOutcome Read(int status, std::optional<std::string> type, const std::string& body) {
  return ReadTokenResponse(status, type, body, kSent, kEndpoint, {"openid", "email"});
}

TEST(TokenResponseTest, AcceptedAnswers) {
  struct Case {
    const char* type;
    const char* body;
    // Whole seconds before the margin is taken off; none when the answer gives no lifetime.
    std::optional<long long> expiresIn;
    std::vector<std::string> scopes;
  };
  // Media type and token type match in any letter case. A lifetime may also come as a string, and
  // there a fraction is cut off: "59.9" counts as 59.
  const std::vector<Case> cases = {
      {"application/json", R"({"access_token":"a","token_type":"bearer","expires_in":300})", 300, {"openid", "email"}},
      {"application/json; charset=utf-8", R"({"access_token":"a","token_type":"Bearer","expires_in":"300"})", 300, {"openid", "email"}},
      {"Application/JSON ;charset=UTF-8", R"({"access_token":"a","token_type":"BEARER","expires_in":"59.9"})", 59, {"openid", "email"}},
      {"text/javascript", R"({"access_token":"a","token_type":"bEaReR","scope":"openid profile"})", std::nullopt, {"openid", "profile"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto outcome = Read(200, c.type, c.body);
    // The message is fetched only when the assertion fails, so std::get does not throw for an
    // accepted answer.
    ASSERT_TRUE(std::holds_alternative<TokenSet>(outcome)) << std::get<TokenFailure>(outcome).message;
    const auto& set = std::get<TokenSet>(outcome);
    EXPECT_EQ(set.accessToken, "a");
    EXPECT_EQ(set.tokenEndpoint, kEndpoint);
    EXPECT_EQ(set.scopes, c.scopes);
    if (c.expiresIn) {
      // The set expires 10 seconds early, counted from the sending: 300 gives kSent + 290 s, and
      // "59.9" gives 59 - 10 = 49 s.
      EXPECT_EQ(set.expiration, kSent + std::chrono::seconds(*c.expiresIn - 10));
    } else {
      EXPECT_FALSE(set.expiration);
    }
  }
}

TEST(TokenResponseTest, RefusedAndFailedAnswers) {
  using Kind = TokenFailure::Kind;
  struct Case {
    int status;
    std::optional<std::string> type;
    const char* body;
    Kind kind;
  };
  // The status alone does not decide the kind: 400 is final with invalid_grant but not with
  // invalid_request. With status 200, an optional field of the wrong type spoils the whole answer,
  // even an id_token of null. A fractional lifetime is refused as a number (30.5), though the
  // accepted rows take one as a string. The last two rows hold lifetimes too large for a signed
  // 64-bit count.
  const std::vector<Case> cases = {
      {400, "application/json", R"({"error":"invalid_grant"})", Kind::kRefused},
      {401, "application/json", R"({"error":"invalid_client"})", Kind::kRefused},
      {400, "application/json", R"({"error":"invalid_request"})", Kind::kFailed},
      {500, "text/html", "<html>oops</html>", Kind::kFailed},
      {503, std::nullopt, "", Kind::kFailed},
      {200, "text/html", R"({"access_token":"a","token_type":"bearer"})", Kind::kFailed},
      {200, std::nullopt, R"({"access_token":"a","token_type":"bearer"})", Kind::kFailed},
      {200, "application/jsonx", R"({"access_token":"a","token_type":"bearer"})", Kind::kFailed},
      {200, "application/json", "{broken", Kind::kFailed},
      {200, "application/json", "[]", Kind::kFailed},
      {200, "application/json", R"({"token_type":"bearer"})", Kind::kFailed},
      {200, "application/json", R"({"access_token":5,"token_type":"bearer"})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a"})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"mac"})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","refresh_token":1})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","id_token":null})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","scope":["x"]})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","expires_in":"soon"})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","expires_in":30.5})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","expires_in":-5})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","expires_in":"1e300"})", Kind::kFailed},
      {200, "application/json", R"({"access_token":"a","token_type":"bearer","expires_in":18446744073709551615})", Kind::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto outcome = Read(c.status, c.type, c.body);
    ASSERT_TRUE(std::holds_alternative<TokenFailure>(outcome));
    EXPECT_EQ(std::get<TokenFailure>(outcome).kind, c.kind);
  }
  // The message names the cause, never the body's secrets.
  const auto refused = Read(400, "application/json", R"({"error":"invalid_grant","error_description":"rt-123"})");
  // The description "rt-123" must not appear; only the status and the error code do.
  EXPECT_EQ(std::get<TokenFailure>(refused).message, "the identity server answered 400 invalid_grant");
}

TEST(CredentialsRecordTest, RoundTripKeepsEveryField) {
  // The record keeps milliseconds, so this time is chosen to lose something: 1700000000123999
  // microseconds are written as 1700000000123, without the last 999.
  TokenSet set{"a", "r", "i", kEndpoint, {"openid", "email"},
               Clock::time_point(std::chrono::microseconds(1'700'000'000'123'999LL))};
  const std::string text = WriteCredentialsRecord(set);
  EXPECT_NE(text.find("\"expiration\":1700000000123"), std::string::npos) << text;
  auto back = ReadCredentialsRecord(text);
  ASSERT_TRUE(std::holds_alternative<TokenSet>(back));
  // The expected set gets the shortened time, or the comparison of whole sets would fail on the
  // expiration.
  set.expiration = Clock::time_point(std::chrono::milliseconds(1'700'000'000'123LL));
  EXPECT_EQ(std::get<TokenSet>(back), set);

  const std::string empty = WriteCredentialsRecord(TokenSet{"a"});
  // Comparing the whole text also fixes the order of the keys, and shows that no scopes are
  // written as an empty list, not null.
  EXPECT_EQ(empty, R"({"accessToken":"a","refreshToken":null,"idToken":null,"tokenEndpoint":null,"scopes":[],"expiration":null})");
  // Before 1970 the milliseconds round toward minus infinity.
  EXPECT_NE(WriteCredentialsRecord(TokenSet{"a", {}, {}, {}, {}, Clock::time_point(std::chrono::microseconds(-1500))})
                .find("\"expiration\":-2"),
            std::string::npos);
}

TEST(CredentialsRecordTest, RejectedRecords) {
  // Only accessToken is required, but a key that is present must have the right type. The last
  // number is above 2^64 - 1, so it fits no 64-bit integer.
  for (const char* text : {"", "null", "[]", "\"a\"", "{}", R"({"accessToken":1})",
                           R"({"accessToken":"a","refreshToken":1})", R"({"accessToken":"a","idToken":{}})",
                           R"({"accessToken":"a","tokenEndpoint":true})", R"({"accessToken":"a","scopes":"x"})",
                           R"({"accessToken":"a","scopes":[1]})", R"({"accessToken":"a","expiration":"1"})",
                           R"({"accessToken":"a","expiration":1.5})",
                           R"({"accessToken":"a","expiration":99999999999999999999})"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(ReadCredentialsRecord(text))) << text;
  }
  EXPECT_TRUE(std::holds_alternative<TokenSet>(ReadCredentialsRecord(R"({"accessToken":"a"})")));
}

TEST(CredentialsTest, IdentityTokenClaims) {
  // The claims are the middle one of three parts. The email of 5 is not text and is left out of
  // the profile, while a sub that is not text is refused below.
  auto token = [](const std::string& payload) { return "e30." + payload + ".sig"; };
  // {"sub":"u","name":"N","email":5}
  EXPECT_EQ(UserProfile::fromMap(ReadTokenClaims(token("eyJzdWIiOiJ1IiwibmFtZSI6Ik4iLCJlbWFpbCI6NX0"))),
            (UserProfile{"u", "N"}));
  // Two parts, four parts, a payload that does not decode and one that is not an object must all
  // throw.
  for (const char* bad : {"", "a.b", "a.b.c.d", "e30.!!!.x", "e30.WzFd.x" /* [1] */,
                                "e30.eyJzdWIiOjF9.x" /* sub 1 */}) {
    EXPECT_THROW(UserProfile::fromMap(ReadTokenClaims(bad)), CredentialsError) << bad;
  }
}

}  // namespace
}  // namespace velmora::login
