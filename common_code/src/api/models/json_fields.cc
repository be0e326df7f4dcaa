/*
 * Turns untyped JSON into typed field values, one record at a time. The getters go through
 * field(), which folds a missing key, a null and an earlier failure into one null pointer, and
 * they report a wrong type through fail(). They share error_, whose emptiness is the success flag,
 * so a caller must test ok() before using what was read. The reader holds a reference to the JSON,
 * which must outlive it.
 */
#include "common_code/src/api/models/json_fields.h"

#include <cmath>
#include <limits>

namespace velmora::api::detail {

std::string_view typeName(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "discarded";
  }
  // The switch has no default, so a compiler with switch warnings on can point out an enumerator
  // that lacks a case.
  return "unknown";
}

std::optional<std::int64_t> wholeNumber(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      auto u = value.get<std::uint64_t>();
      // Above 2^63 - 1 the cast would not keep the value, so 9223372036854775808 gives nothing
      // here.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      // Cutting comes before the range test: 2.9 gives 2 and -2.9 gives -2. NaN and the infinities
      // pass through trunc unchanged and are refused below.
      double d = std::trunc(value.get<double>());
      // 2^63 is exactly representable; anything at or above it (or below
      // -2^63) has no int64 value, and the plain cast would be undefined.
      constexpr double kLimit = 9223372036854775808.0;
      if (!std::isfinite(d) || d >= kLimit || d < -kLimit) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default:
      return std::nullopt;
  }
}

FieldReader::FieldReader(const Json& json, std::string_view model) : json_(json), model_(model) {
  if (!json_.is_object()) {
    // Setting the error here makes ok() false from the start, so the getters return their defaults
    // without searching a value that has no keys.
    error_ = std::string(model_) + ": expected an object, got " + std::string(typeName(json_));
  }
}

const Json* FieldReader::field(const char* key) {
  if (!ok()) return nullptr;
  auto it = json_.find(key);
  if (it == json_.end() || it->is_null()) return nullptr;
  return &*it;
}

void FieldReader::fail(std::string_view where, const std::string& what) {
  if (!ok()) return;
  // The text can't be empty, which ok() relies on. A number as the second tag of an App gives
  // "App.tags[1]: expected a string, got number".
  error_ = std::string(model_) + "." + std::string(where) + ": " + what;
}

std::string FieldReader::requiredString(const char* key) {
  if (!ok()) return {};
  const Json* v = field(key);
  if (!v) {
    fail(key, "required text is missing");
    return {};
  }
  // Only the type is checked: an empty string counts as present and passes.
  if (!v->is_string()) {
    fail(key, "expected a string, got " + std::string(typeName(*v)));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> FieldReader::optionalString(const char* key) {
  const Json* v = field(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    fail(key, "expected a string, got " + std::string(typeName(*v)));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> FieldReader::optionalBool(const char* key) {
  const Json* v = field(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    fail(key, "expected a boolean, got " + std::string(typeName(*v)));
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::int64_t> FieldReader::optionalWholeNumber(const char* key) {
  const Json* v = field(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) {
    fail(key, "expected a number, got " + std::string(typeName(*v)));
    return std::nullopt;
  }
  auto n = wholeNumber(*v);
  if (!n) fail(key, "number out of the signed 64-bit range");
  return n;
}

std::vector<std::string> FieldReader::stringList(const char* key) {
  std::vector<std::string> out;
  const Json* v = field(key);
  if (!v) return out;
  if (!v->is_array()) {
    fail(key, "expected an array, got " + std::string(typeName(*v)));
    return out;
  }
  out.reserve(v->size());
  std::size_t i = 0;
  for (const auto& element : *v) {
    if (!element.is_string()) {
      fail(std::string(key) + "[" + std::to_string(i) + "]",
           "expected a string, got " + std::string(typeName(element)));
      // Drops the strings gathered so far, so a failed list never comes back half filled.
      return {};
    }
    out.push_back(element.get<std::string>());
    ++i;
  }
  return out;
}

std::vector<MemberRole> FieldReader::roleList(const char* key) {
  const Json* v = field(key);
  if (!v) return {};
  auto roles = memberRoleListFromJson(*v);
  if (!roles.ok()) {
    fail(key, roles.error());
    return {};
  }
  return std::move(roles).value();
}

std::optional<OperatingSystem> FieldReader::operatingSystem(const char* key) {
  const Json* v = field(key);
  if (!v) return std::nullopt;
  // Nothing calls fail() here, so this field can't make the whole record fail, whatever its value.
  return operatingSystemNullableFromJson(*v);
}

void putOperatingSystem(Json& out, const char* key, const std::optional<OperatingSystem>& os) {
  if (!os) return;
  // A value without a wire name leaves the key out, just as an absent one does.
  if (auto wire = jsonValue(*os)) out[key] = std::string(*wire);
}

}  // namespace velmora::api::detail
