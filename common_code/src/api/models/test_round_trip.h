// Test helper: parse a JSON text, read it as T, write it back.
#pragma once

#include <functional>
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

}  // namespace velmora::api::testing
