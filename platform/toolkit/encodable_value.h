// The value type carried by the method and event channels between the native
// side and the interface: null, bool, int, double, string, list and map, the
// kinds of the toolkit's standard codec. Values are plain data and can be
// copied across threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace toolkit {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

class EncodableValue {
 public:
  using Variant = std::variant<std::monostate, bool, int64_t, double, std::string,
                               EncodableList, EncodableMap>;

  EncodableValue() = default;
  EncodableValue(std::nullptr_t) {}
  EncodableValue(bool v) : value_(v) {}
  EncodableValue(int v) : value_(static_cast<int64_t>(v)) {}
  EncodableValue(int64_t v) : value_(v) {}
  EncodableValue(double v) : value_(v) {}
  // Spelled out so that a string literal never turns into a bool.
  EncodableValue(const char* v) : value_(std::string(v)) {}
  EncodableValue(std::string v) : value_(std::move(v)) {}
  EncodableValue(EncodableList v) : value_(std::move(v)) {}
  EncodableValue(EncodableMap v) : value_(std::move(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  template <typename T>
  bool Is() const { return std::holds_alternative<T>(value_); }
  // Pointer to the held value when it has type T, else null.
  template <typename T>
  const T* GetIf() const { return std::get_if<T>(&value_); }
  template <typename T>
  T* GetIf() { return std::get_if<T>(&value_); }

  const Variant& variant() const { return value_; }

  // Total order (kind first, then value) so that values can be map keys.
  friend bool operator<(const EncodableValue& a, const EncodableValue& b) {
    return a.value_ < b.value_;
  }
  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return a.value_ == b.value_;
  }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) {
    return !(a == b);
  }

 private:
  Variant value_;
};

// Readable form for logs and test failures, e.g. {"a": [1, true, null]}.
std::string ToDebugString(const EncodableValue& value);

// A map whose keys are all strings, the shape of every argument record.
bool IsStringKeyedMap(const EncodableValue& value);

// Reads `key` of a string-keyed map as the expected type; a missing key or a
// value of another type gives the empty string / false.
std::string ReadString(const EncodableMap& map, const std::string& key);
bool ReadBool(const EncodableMap& map, const std::string& key);

}  // namespace toolkit
