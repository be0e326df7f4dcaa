// Hash helpers for the REST records: a combiner consistent with their
// field-by-field equality, and the std::hash glue.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

namespace velmora::api::hashing {

inline void combine(std::size_t& seed, std::size_t h) {
  seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <class T>
std::size_t of(const T& v);
template <class T>
std::size_t of(const std::optional<T>& v);
template <class T>
std::size_t of(const std::vector<T>& list);

template <class T>
std::size_t of(const std::optional<T>& v) {
  // Absent hashes apart from every present value.
  return v ? of(*v) * 31 + 1 : 0x5bd1e995;
}

template <class T>
std::size_t of(const std::vector<T>& list) {
  std::size_t seed = list.size();
  for (const auto& e : list) combine(seed, of(e));
  return seed;
}

template <class T>
std::size_t of(const T& v) {
  if constexpr (std::is_enum_v<T>) {
    return std::hash<std::underlying_type_t<T>>{}(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (requires { v.hashCode(); }) {
    return v.hashCode();
  } else {
    return std::hash<T>{}(v);
  }
}

// Starts from the type's own seed, so records of different types holding the
// same field values tend to hash apart.
template <class... Fields>
std::size_t record(std::string_view type, const Fields&... fields) {
  std::size_t seed = std::hash<std::string_view>{}(type);
  (combine(seed, of(fields)), ...);
  return seed;
}

}  // namespace velmora::api::hashing

#define VELMORA_API_HASH(Type)                                           \
  template <>                                                            \
  struct std::hash<velmora::api::Type> {                                 \
    std::size_t operator()(const velmora::api::Type& v) const noexcept { \
      return v.hashCode();                                               \
    }                                                                    \
  };
