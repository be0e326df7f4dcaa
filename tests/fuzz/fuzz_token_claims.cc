// Session token: the Base64url reader and the claims reader.
//
// The first byte picks what the rest is: 0 a whole token text as it arrives;
// 1 the JSON of the claims part, wrapped into an unsigned token so that the
// JSON reader is reached on every run; otherwise Base64url text alone.
#include <cstddef>
#include <cstdint>
#include <string>

#include <spdlog/spdlog.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "remoting/src/remoting_impl/utils/token_decoder.h"
#include "tests/fuzz/fuzz_check.h"

namespace {
[[maybe_unused]] const bool kQuiet = [] {
  spdlog::set_level(spdlog::level::off);
  return true;
}();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The reader is canonical: whatever it accepts is exactly what the writer
  // makes of the result, and whatever the writer makes reads back.
  if (auto decoded = remoting::DecodeBase64Url(rest)) {
    FUZZ_CHECK(remoting::EncodeBase64Url(*decoded) == rest);
  }
  const auto round_trip = remoting::DecodeBase64Url(remoting::EncodeBase64Url(rest));
  FUZZ_CHECK(round_trip && *round_trip == rest);

  std::string token;
  switch (data[0]) {
    case 0:
      token = rest;
      break;
    case 1:
      token = "eyJhbGciOiJub25lIn0." + remoting::EncodeBase64Url(rest) + ".";
      break;
    default:
      return 0;
  }
  remoting::TokenDecoder decoder;
  const bool ok = decoder.Decode(token);
  // A second reading of the same token gives the same answer and claims.
  remoting::TokenDecoder again;
  FUZZ_CHECK(again.Decode(token) == ok);
  FUZZ_CHECK(again.IsAttended() == decoder.IsAttended());
  FUZZ_CHECK(again.GetMemberName() == decoder.GetMemberName());
  return 0;
}
