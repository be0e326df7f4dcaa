// The HTTP client beneath the backend client, and its libcurl implementation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common_code/src/api/service/api_result.h"
#include "common_code/src/api/service/http_types.h"

namespace velmora::api {

struct TransportOptions {
  std::chrono::milliseconds connect_timeout{10000};
  // Whole transfer, connect included.
  std::chrono::milliseconds transfer_timeout{30000};
  // PEM bundle of trust anchors used instead of the system store; empty
  // keeps the system store. Peer and host-name verification are always on.
  std::string ca_file;
  // Replies with a longer body fail the call instead of growing without
  // bound.
  size_t max_body_bytes = 16 * 1024 * 1024;
};

class HttpTransport {
 public:
  using Callback = std::function<void(ApiResult<HttpReply>)>;
  virtual ~HttpTransport() = default;

  // Sends `request` (its Url(), method, headers and body as they stand).
  // Thread-safe. `done` runs exactly once, on the transport's own thread;
  // a non-2xx status is a reply, not an error.
  virtual void Send(HttpRequest request, Callback done) = 0;
};

// One worker thread ("api_http") drives every transfer through a libcurl
// multi handle, so any number of calls can be in flight at once. Destroying
// the transport completes the calls still in flight with kCancelled.
class CurlTransport : public HttpTransport {
 public:
  static std::shared_ptr<CurlTransport> Create(TransportOptions options = {});
  ~CurlTransport() override;

  void Send(HttpRequest request, Callback done) override;

 private:
  class Impl;
  explicit CurlTransport(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace velmora::api
