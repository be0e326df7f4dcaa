// Outcome of a backend call: a value, or the error that stopped the call.
// A reply with a non-2xx status is a value, not an error; only a transport
// failure, an interceptor failure, a body that cannot be written or a
// successful body that cannot be read end a call with an error.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora::api {

struct ApiError {
  enum class Kind {
    kTransport,    // no connection, name resolution, TLS, ...
    kTimeout,      // connect or transfer time-out
    kInterceptor,  // an interceptor stopped the call before it was sent
    kEncode,       // the request body could not be written
    kDecode,       // a successful body could not be read into the reply type
    kInvalidRequest,  // the request could not be formed (bad base address, ...)
    kCancelled,    // the transport shut down before the call completed
  };
  Kind kind = Kind::kTransport;
  std::string message;
};

const char* ToString(ApiError::Kind kind);

template <class T>
class ApiResult {
 public:
  ApiResult(T value) : v_(std::move(value)) {}  // NOLINT: implicit by design
  ApiResult(ApiError error) : v_(std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T* operator->() const { return &std::get<0>(v_); }

  const ApiError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, ApiError> v_;
};

}  // namespace velmora::api
