// The outcome of reading or writing a REST record: a value, or an error text
// that says which field was wrong. Readers and writers never throw.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace velmora::api {

// Field order matters on the wire, so every record uses the ordered variant.
using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(JsonError error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only valid when ok().
  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // Only valid when !ok().
  const std::string& error() const { return std::get<1>(data_).message; }

  // The value, or nothing when the operation failed.
  std::optional<T> take() && {
    if (!ok()) return std::nullopt;
    return std::get<0>(std::move(data_));
  }

 private:
  std::variant<T, JsonError> data_;
};

}  // namespace velmora::api
