/*
 * Fixes the wire format byte by byte, so that a client and a service built at different times
 * still agree. Tables of named cases cover writing, reading and the text checks. Reading is tested
 * with damaged input too: a wrong or absent type byte gives null, while missing fields still give
 * a message with zero or empty values.
 */
#include "sdks/discovery/osx/discovery_messages.h"

#include <gtest/gtest.h>

namespace discovery {
namespace {

// Takes ints so that values above 0x7F can be listed without a narrowing error, and builds by
// push_back so that zero bytes are kept.
std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

TEST(DiscoveryMessagesTest, WritesEachTypeExactly) {
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"start", StartRequest("abc", true).Write(), B({0, 3, 0, 0, 0, 'a', 'b', 'c', 1})},
      {"start empty", StartRequest("", false).Write(), B({0, 0, 0, 0, 0, 0})},
      {"start response", StartResponse(2).Write(), B({1, 2})},
      {"stop", StopRequest().Write(), B({2})},
      {"stop response", StopResponse(1).Write(), B({3, 1})},
      {"status", StatusRequest().Write(), B({4})},
      {"status response", StatusResponse(1, 2, "abc").Write(), B({5, 1, 2, 3, 0, 0, 0, 'a', 'b', 'c'})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.bytes, c.expected) << c.name;

  // A length above 255 needs a second count byte, which the short tokens above never use.
  const std::string long_token(300, 't');
  const std::string bytes = StartRequest(long_token, false).Write();
  // The 6 is one type byte, four count bytes and one flag byte.
  EXPECT_EQ(bytes.size(), 6 + long_token.size());
  // 300 is 0x012C, so the low byte 0x2C comes first.
  EXPECT_EQ(bytes.substr(1, 4), B({0x2C, 0x01, 0, 0}));
}

TEST(DiscoveryMessagesTest, ReadsStartRequests) {
  const struct {
    const char* name;
    std::string bytes;
    bool read;
    std::string token;
    bool auto_start;
  } cases[] = {
      {"whole", B({0, 3, 0, 0, 0, 'a', 'b', 'c', 1}), true, "abc", true},
      {"auto-start missing", B({0, 3, 0, 0, 0, 'a', 'b', 'c'}), true, "abc", false},
      {"length overlong", B({0, 9, 0, 0, 0, 'a', 'b'}), true, "ab", false},
      {"length huge", B({0, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}), true, "x", false},
      {"length truncated", B({0, 3, 0}), true, "", false},
      {"type byte only", B({0}), true, "", false},
      {"empty", "", false, "", false},
      {"wrong type", B({2, 3, 0, 0, 0, 'a', 'b', 'c', 1}), false, "", false},
      {"type out of range", B({0xFF, 0}), false, "", false},
  };
  for (const auto& c : cases) {
    auto message = DiscoveryMessage::Read<StartRequest>(c.bytes);
    ASSERT_EQ(message != nullptr, c.read) << c.name;
    // Rows that expect null have no fields to compare.
    if (!message) continue;
    EXPECT_EQ(message->host_token, c.token) << c.name;
    EXPECT_EQ(message->auto_start, c.auto_start) << c.name;
  }
}

TEST(DiscoveryMessagesTest, ReadsCodeResponses) {
  const struct {
    const char* name;
    std::string bytes;
    bool start_read;
    bool stop_read;
    // Looked at only when one of the two reads succeeds; the 0 in the rejected rows is a filler.
    int code;
  } cases[] = {
      {"start unauthorized", B({1, 2}), true, false, 2},
      {"start code out of range", B({1, 7}), true, false, 7},
      {"start type only", B({1}), true, false, 0},
      {"start trailing bytes ignored", B({1, 1, 9, 9}), true, false, 1},
      {"stop success", B({3, 1}), false, true, 1},
      {"stop type only", B({3}), false, true, 0},
      {"status bytes", B({5, 1, 2}), false, false, 0},
      {"empty", "", false, false, 0},
  };
  for (const auto& c : cases) {
    // Every row goes through both readers. The two layouts are identical, so only the type byte, 1
    // or 3, decides which one accepts it.
    auto start = DiscoveryMessage::Read<StartResponse>(c.bytes);
    auto stop = DiscoveryMessage::Read<StopResponse>(c.bytes);
    EXPECT_EQ(start != nullptr, c.start_read) << c.name;
    EXPECT_EQ(stop != nullptr, c.stop_read) << c.name;
    if (start) {
      // Codes are compared as received: 7 comes back as 7, because reading does no range check.
      EXPECT_EQ(start->code, c.code) << c.name;
    }
    if (stop) {
      EXPECT_EQ(stop->code, c.code) << c.name;
    }
  }
  // The field-less requests read from their type byte alone.
  EXPECT_TRUE(DiscoveryMessage::Read<StopRequest>(B({2})));
  // The request reads no fields, so the extra byte is ignored.
  EXPECT_TRUE(DiscoveryMessage::Read<StatusRequest>(B({4, 0xAA})));
  EXPECT_FALSE(DiscoveryMessage::Read<StatusRequest>(B({2})));
}

TEST(DiscoveryMessagesTest, ReadsStatusResponses) {
  const struct {
    const char* name;
    std::string bytes;
    int code;
    int state;
    // Kept apart from the text because reading does not alter the id: the five bytes with a NUL in
    // the middle stay five, and only the conversion shortens them to "ab".
    std::string host_id;   // raw bytes
    std::string host_text; // after HostIdFromBytes
  } cases[] = {
      {"whole", B({5, 1, 2, 3, 0, 0, 0, 'a', 'b', 'c'}), 1, 2, "abc", "abc"},
      {"length overlong", B({5, 1, 1, 200, 0, 0, 0, 'a', 'b'}), 1, 1, "ab", "ab"},
      {"state missing", B({5, 1}), 1, 0, "", ""},
      {"length truncated", B({5, 1, 1, 3, 0}), 1, 1, "", ""},
      {"out of range code and state", B({5, 9, 3, 0, 0, 0, 0}), 9, 3, "", ""},
      {"NUL in host id", B({5, 1, 1, 5, 0, 0, 0, 'a', 'b', 0, 'c', 'd'}), 1, 1, B({'a', 'b', 0, 'c', 'd'}), "ab"},
      {"invalid UTF-8", B({5, 1, 1, 2, 0, 0, 0, 0xC3, 0x28}), 1, 1, B({0xC3, 0x28}), ""},
      {"UTF-8 kept", B({5, 1, 1, 2, 0, 0, 0, 0xC3, 0xA9}), 1, 1, B({0xC3, 0xA9}), "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    auto message = DiscoveryMessage::Read<StatusResponse>(c.bytes);
    ASSERT_TRUE(message) << c.name;
    EXPECT_EQ(message->code, c.code) << c.name;
    EXPECT_EQ(message->state, c.state) << c.name;
    EXPECT_EQ(message->host_id, c.host_id) << c.name;
    // C3 announces one continuation byte and 0x28 is not one, so that whole id becomes empty text,
    // while C3 A9 passes unchanged.
    EXPECT_EQ(HostIdFromBytes(message->host_id), c.host_text) << c.name;
  }
  // These bytes form a valid start response, so the type byte alone causes the refusal.
  EXPECT_FALSE(DiscoveryMessage::Read<StatusResponse>(B({1, 1})));
}

// The invalid rows each break a different rule or sequence length. F4 90 80 80, for instance, is
// well formed bit by bit but decodes to 0x110000, just past the last code point.
TEST(DiscoveryMessagesTest, Utf8Validation) {
  const struct {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"\xE2\x82\xAC", true},            // euro sign
      {"\xF0\x9F\x98\x80", true},        // emoji
      {"\xC0\xAF", false},               // overlong
      {"\xE0\x80\xAF", false},           // overlong
      {"\xED\xA0\x80", false},           // surrogate
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xE2\x82", false},               // truncated
      {"\x80", false},                   // stray continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace discovery
