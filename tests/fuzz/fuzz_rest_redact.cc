// Reply bodies as the client writes them into its log: token values hidden
// at any depth, and anything that is not JSON summarised.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common_code/src/api/service/http_types.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using Json = nlohmann::ordered_json;

bool IsSecretKey(const std::string& key) {
  std::string lower;
  for (unsigned char c : key) lower.push_back(static_cast<char>(std::tolower(c)));
  return lower.find("token") != std::string::npos || lower.find("secret") != std::string::npos ||
         lower.find("password") != std::string::npos;
}

// No secret key anywhere keeps a value other than the mask (or null).
bool Masked(const Json& value) {
  // An explicit stack: the value may be nested far deeper than the stack
  // of a recursive walk allows.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        if (IsSecretKey(it.key())) {
          if (!it.value().is_null() && it.value() != "***") return false;
        } else {
          pending.push_back(&it.value());
        }
      }
    } else if (v->is_array()) {
      for (const auto& element : *v) pending.push_back(&element);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string logged = velmora::api::RedactTokens(body);
  if (body.empty()) {
    FUZZ_CHECK(logged.empty());
    return 0;
  }
  const Json parsed = Json::parse(logged, nullptr, false);
  if (Json::parse(body, nullptr, false).is_discarded()) {
    FUZZ_CHECK(logged == "<non-JSON body, " + std::to_string(size) + " bytes>");
    return 0;
  }
  FUZZ_CHECK(!parsed.is_discarded());
  FUZZ_CHECK(Masked(parsed));
  return 0;
}
