// Body conversion of the backend client: request bodies written as JSON,
// successful replies decoded through one process-wide registry of readings.
#pragma once

#include <any>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "common_code/src/api/models/json_result.h"
#include "common_code/src/api/service/api_result.h"

namespace velmora::api {

// Short name of a type for messages ("HostResponse").
std::string TypeName(const std::type_info& type);

// Process-wide registry from a reply type to its reading. Shared by every
// client and kept for the life of the process; the first registration of a
// type stays.
class GeneratedMapping {
 public:
  // Reads a JSON object into a std::any holding the type, or an error text.
  using Reader = std::function<Result<std::any>(const Json&)>;

  static GeneratedMapping& instance();

  template <class T>
  void RegisterIfAbsent() {
    Register(typeid(T), [](const Json& json) -> Result<std::any> {
      auto read = T::fromJson(json);
      if (!read) return JsonError{read.error()};
      return std::any(std::move(read).value());
    });
  }

  // Returns false when the type already had a reading (which is kept).
  bool Register(std::type_index type, Reader reader);
  std::optional<Reader> Find(std::type_index type) const;
  bool Contains(std::type_index type) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, Reader> readers_;
};

// Decodes successful reply bodies through GeneratedMapping.
class CustomJsonDecoder {
 public:
  static CustomJsonDecoder& instance();

  // An empty text gives no body. For Json (the operations without a reply
  // type) any JSON value is taken as it is, except that arrays drop their
  // null elements, and text that is not JSON is kept as a JSON string. For a model type the text must be a JSON object whose
  // reading is registered and succeeds.
  template <class T>
  ApiResult<std::optional<T>> Decode(std::string_view body) const {
    if (body.empty()) return std::optional<T>();
    Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if constexpr (std::is_same_v<T, Json>) {
      if (parsed.is_discarded()) {
        WarnNotJson();
        return std::optional<T>(Json(std::string(body)));
      }
      DropNullElements(parsed);
      return std::optional<T>(std::move(parsed));
    } else {
      auto any = DecodeObject(parsed, typeid(T));
      if (!any.ok()) return any.error();
      return std::optional<T>(std::any_cast<T>(std::move(any).value()));
    }
  }

 private:
  ApiResult<std::any> DecodeObject(const Json& parsed, const std::type_info& type) const;
  static void WarnNotJson();
  // Arrays lose their null elements, at every level of arrays within
  // arrays; objects are taken as they are.
  static void DropNullElements(Json& value);
};

// Writes request bodies: the JSON text of the body's toJson, which for some
// models can fail (a role list holding an unknown role).
class JsonSerializableConverter {
 public:
  template <class B>
  static ApiResult<std::string> Encode(const B& body) {
    if constexpr (std::is_same_v<decltype(body.toJson()), Json>) {
      return Dump(body.toJson());
    } else {
      auto json = body.toJson();
      if (!json) return ApiError{ApiError::Kind::kEncode, json.error()};
      return Dump(json.value());
    }
  }

  static ApiResult<std::string> Dump(const Json& json);
};

}  // namespace velmora::api
