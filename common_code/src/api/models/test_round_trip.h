// Test helper: parse a JSON text, read it as T, write it back.
#pragma once

#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "common_code/src/api/models/json_result.h"

namespace velmora::api::testing {

// Read `text` as T and answer the written-back text, or "ERROR: <reading or
// writing error>".
template <class T>
std::string roundTrip(const std::string& text) {
  auto read = T::fromJson(Json::parse(text));
  if (!read.ok()) return "ERROR: " + read.error();
  Result<Json> written(read->toJson());
  if (!written.ok()) return "ERROR: " + written.error();
  return written->dump();
}

struct RoundTripCase {
  const char* model;
  std::string input;
  // Written-back text, or a prefix "ERROR: ..." that the error must start with.
  std::string expected;
};

inline void PrintTo(const RoundTripCase& c, std::ostream* os) {
  *os << c.model << " " << c.input.substr(0, 120);
}

// Checks what a case's run answered against its expectation.
inline void expectRoundTrip(const RoundTripCase& c, const std::string& out) {
  if (c.expected.rfind("ERROR", 0) == 0) {
    EXPECT_EQ(out.substr(0, c.expected.size()), c.expected) << out;
  } else {
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace velmora::api::testing
