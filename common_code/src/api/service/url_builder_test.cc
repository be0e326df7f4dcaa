#include "common_code/src/api/service/url_builder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common_code/src/api/service/http_types.h"

namespace velmora::api {
namespace {

TEST(UrlBuilderTest, JoinsBaseAndPathWithOneSlash) {
  struct Case {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://api.example.test", "/workspaces", "https://api.example.test/workspaces"},
      {"https://api.example.test/", "/workspaces", "https://api.example.test/workspaces"},
      {"https://api.example.test/v1//", "//workspaces", "https://api.example.test/v1/workspaces"},
      {"https://api.example.test/v1", "workspaces", "https://api.example.test/v1/workspaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinUrl(c.base, c.path), c.url) << c.base << " " << c.path;
}

TEST(UrlBuilderTest, PathSegmentsCannotLeaveTheirPlace) {
  struct Case {
    const char* id;
    const char* segment;
  } cases[] = {
      {"ws-1", "ws-1"},
      {"a/b", "a%2Fb"},
      {"a?x=1#f", "a%3Fx%3D1%23f"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a..b", "a..b"},
      {"sp ace", "sp%20ace"},
      {"\xC3\xA9", "%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodePathSegment(c.id), c.segment) << c.id;
  EXPECT_FALSE(EncodePathSegment(""));
}

TEST(UrlBuilderTest, QueryRepeatsListKeysAndEncodesValues) {
  HttpRequest request;
  request.base_url = "https://api.example.test";
  request.path = "/workspaces/w/hosts/h/members/bulk";
  request.query = {{"memberIds", "a"}, {"memberIds", "b&c=d"}, {"cursor", ""}};
  EXPECT_EQ(request.Url(),
            "https://api.example.test/workspaces/w/hosts/h/members/bulk"
            "?memberIds=a&memberIds=b%26c%3Dd&cursor=");
  request.query.clear();
  EXPECT_EQ(request.Url(), "https://api.example.test/workspaces/w/hosts/h/members/bulk");
}

TEST(UrlBuilderTest, BearerTokensTravelOnlyOverTlsOrLoopback) {
  struct Case {
    const char* base;
    bool accepted;
  } cases[] = {
      {"https://api.velmora.com", true},
      {"HTTPS://api.velmora.com/base/", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3", true},
      {"http://localhost:9", true},
      {"http://[::1]:80", true},
      {"http://api.velmora.com", false},
      {"http://127.0.0.1.evil.test", false},
      {"http://127.evil.test", false},
      {"ftp://127.0.0.1", false},
      {"https://user:pass@api.velmora.com", false},
      {"https://api.velmora.com?x=1", false},
      {"api.velmora.com", false},
      {"https://", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!CheckBaseUrl(c.base).has_value(), c.accepted) << c.base;
}

TEST(UrlBuilderTest, HeadersAreCaseInsensitiveAndSetReplaces) {
  Headers headers;
  headers.Add("authorization", "Bearer old");
  headers.Add("AUTHORIZATION", "Bearer older");
  headers.Set("Authorization", "Bearer new");
  ASSERT_EQ(headers.entries().size(), 1u);
  EXPECT_EQ(headers.Get("authorization"), "Bearer new");
}

TEST(UrlBuilderTest, RedactTokensHidesTokenValuesAtAnyDepth) {
  const std::string redacted = RedactTokens(
      R"({"session":{"id":"s1","token":"tok-secret"},"idToken":"id-secret",)"
      R"("list":[{"accessToken":"a-secret","name":"n"}]})");
  EXPECT_EQ(redacted.find("secret"), std::string::npos) << redacted;
  EXPECT_NE(redacted.find("\"s1\""), std::string::npos);
  EXPECT_EQ(RedactTokens("not json token=abc").find("abc"), std::string::npos);
}

TEST(UrlBuilderTest, RedactTokensSummarisesHostileNestingWithoutWalkingIt) {
  struct Case {
    std::string body;
    bool summarised;
  } cases[] = {
      {std::string(200, '[') + R"({"token":"t-secret"})" + std::string(200, ']'), false},
      {std::string(300000, '[') + std::string(300000, ']'), true},
      {R"({"a":)" + std::string(300000, '[') + R"({"token":"t-secret"})" +
           std::string(300000, ']') + "}",
       true},
  };
  for (const auto& c : cases) {
    const std::string redacted = RedactTokens(c.body);
    EXPECT_EQ(redacted.find("secret"), std::string::npos);
    const auto logged = nlohmann::ordered_json::parse(redacted, nullptr, false);
    ASSERT_FALSE(logged.is_discarded());  // still a JSON text
    EXPECT_EQ(logged.is_string(), c.summarised) << redacted.substr(0, 80);
  }
}

}  // namespace
}  // namespace velmora::api
