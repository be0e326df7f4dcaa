// Field readers and writers shared by the records and envelopes. Internal to
// the models target.
//
// A FieldReader collects the first failure and answers defaults afterwards,
// so a record's reading is a straight list of fields followed by one check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common_code/src/api/models/enums.h"
#include "common_code/src/api/models/json_result.h"

namespace velmora::api::detail {

// JSON type name for error texts.
std::string_view typeName(const Json& value);

// A whole number from any JSON number: fractions cut toward zero, values
// outside the signed 64-bit range refused.
std::optional<std::int64_t> wholeNumber(const Json& value);

class FieldReader {
 public:
  FieldReader(const Json& json, std::string_view model);

  bool ok() const { return error_.empty(); }
  JsonError error() const { return JsonError{error_}; }

  std::string requiredString(const char* key);
  std::optional<std::string> optionalString(const char* key);
  std::optional<bool> optionalBool(const char* key);
  std::optional<std::int64_t> optionalWholeNumber(const char* key);
  std::vector<std::string> stringList(const char* key);
  std::vector<MemberRole> roleList(const char* key);
  std::optional<OperatingSystem> operatingSystem(const char* key);

  // A nested record: absent when missing or null, else a JSON object.
  template <class T>
  std::optional<T> optionalRecord(const char* key) {
    const Json* v = field(key);
    if (!v) return std::nullopt;
    if (!v->is_object()) {
      fail(key, "expected an object, got " + std::string(typeName(*v)));
      return std::nullopt;
    }
    auto read = T::fromJson(*v);
    if (!read.ok()) {
      fail(key, read.error());
      return std::nullopt;
    }
    return std::move(read).value();
  }

  // A list of records: empty when missing or null, else an array of objects.
  template <class T>
  std::vector<T> recordList(const char* key) {
    std::vector<T> out;
    const Json* v = field(key);
    if (!v) return out;
    if (!v->is_array()) {
      fail(key, "expected an array, got " + std::string(typeName(*v)));
      return out;
    }
    out.reserve(v->size());
    std::size_t i = 0;
    for (const auto& element : *v) {
      std::string where = std::string(key) + "[" + std::to_string(i++) + "]";
      if (!element.is_object()) {
        fail(where, "expected an object, got " + std::string(typeName(element)));
        return {};
      }
      auto read = T::fromJson(element);
      if (!read.ok()) {
        fail(where, read.error());
        return {};
      }
      out.push_back(std::move(read).value());
    }
    return out;
  }

 private:
  // The value under key, or nothing when missing, null, or after a failure.
  const Json* field(const char* key);
  void fail(std::string_view where, const std::string& what);

  const Json& json_;
  std::string_view model_;
  std::string error_;
};

// Writers: optional values are left out when absent.
template <class T>
void putOptional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

void putOperatingSystem(Json& out, const char* key, const std::optional<OperatingSystem>& os);

template <class T>
Json recordArray(const std::vector<T>& records) {
  Json out = Json::array();
  for (const auto& r : records) out.push_back(r.toJson());
  return out;
}

// For records whose writing can fail (those holding roles).
template <class T>
Result<Json> recordArrayChecked(const std::vector<T>& records, const char* key) {
  Json out = Json::array();
  std::size_t i = 0;
  for (const auto& r : records) {
    auto written = r.toJson();
    if (!written.ok()) {
      return JsonError{std::string(key) + "[" + std::to_string(i) + "]: " + written.error()};
    }
    out.push_back(std::move(written).value());
    ++i;
  }
  return out;
}

}  // namespace velmora::api::detail
