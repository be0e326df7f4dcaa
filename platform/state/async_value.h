// The state of an asynchronous provider: loading, data or error.
//
// A loading state keeps what came before it: a refresh (the provider itself
// was invalidated) keeps the earlier data or error; a reload (something it
// watches changed) keeps the earlier data only.
#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/state/task.h"

namespace velmora::state {

template <class T>
class AsyncValue {
 public:
  static AsyncValue loading() { return AsyncValue(); }
  static AsyncValue data(T value) {
    AsyncValue v;
    v.loading_ = false;
    v.value_.emplace(std::move(value));
    return v;
  }
  static AsyncValue error(std::exception_ptr e) {
    AsyncValue v;
    v.loading_ = false;
    v.error_ = std::move(e);
    return v;
  }

  // The loading state that follows this one.
  AsyncValue toLoading(bool reloading) const {
    AsyncValue v;
    v.reloading_ = reloading;
    if (value_ && !error_) v.value_ = value_;
    if (!reloading) v.error_ = error_;
    return v;
  }

  bool isLoading() const { return loading_; }
  bool hasValue() const { return value_.has_value(); }
  bool hasError() const { return error_ != nullptr; }
  // Loading again after a value or error, because the provider itself was
  // invalidated.
  bool isRefreshing() const { return loading_ && !reloading_ && (hasValue() || hasError()); }
  // Loading again because something it watches changed.
  bool isReloading() const { return loading_ && reloading_; }
  // Loaded with data and not loading.
  bool isData() const { return !loading_ && value_ && !error_; }
  // Failed and not loading.
  bool isError() const { return !loading_ && error_; }

  // The data (current, or earlier while loading), or null.
  const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
  const std::exception_ptr& errorOrNull() const { return error_; }
  std::string errorMessage() const { return error_ ? describeError(error_) : std::string(); }

  // Equal states do not notify. Errors compare by identity; types without
  // == never count as equal.
  bool operator==(const AsyncValue& o) const {
    if (loading_ != o.loading_ || reloading_ != o.reloading_ || error_ != o.error_) return false;
    if (value_.has_value() != o.value_.has_value()) return false;
    if (!value_) return true;
    if constexpr (std::equality_comparable<T>) {
      return *value_ == *o.value_;
    } else {
      return false;
    }
  }

 private:
  AsyncValue() = default;

  bool loading_ = true;
  bool reloading_ = false;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace velmora::state
