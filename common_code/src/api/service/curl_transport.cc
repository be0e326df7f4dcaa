/*
 * Runs HTTP requests on one worker thread that drives a libcurl multi handle. Send queues a
 * transfer under the mutex and wakes the worker, which configures it, lets libcurl move the data,
 * and passes the reply or error to the callback through Finish. Callbacks therefore run on the
 * worker thread and hold up other transfers while they last; only a request refused after shutdown
 * is answered on the caller's thread. Create must start the worker after the shared Impl exists,
 * and destroying the transport cancels whatever is still queued or running.
 */
#include <curl/curl.h>
#include <pthread.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "common_code/src/api/service/http_transport.h"

namespace velmora::api {
namespace {

// Runs libcurl's process-wide set-up a single time, even when several transports are created at
// once.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct BodySink {
  std::string* body = nullptr;
  size_t limit = 0;
  bool too_large = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  // The inner min keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes
  // stored, 2 are left, so a chunk of 3 is refused and a chunk of 2 still fits.
  if (n > sink->limit - std::min(sink->limit, sink->body->size())) {
    // Returning less than was given aborts the transfer.
    sink->too_large = true;
    return 0;
  }
  sink->body->append(data, n);
  return n;
}

// The request's shape for log lines; never its ids.
const std::string& LogRoute(const HttpRequest& request) {
  static const std::string unnamed = "(request)";
  return request.route.empty() ? unnamed : request.route;
}

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
  auto* reply = static_cast<HttpReply*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue or a redirect): start over.
    reply->headers = Headers();
    return size * count;
  }
  const auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is passed over, yet its size is still
  // returned, as a smaller count would abort the transfer.
  if (colon != std::string_view::npos) {
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.remove_suffix(1);
    reply->headers.Add(std::string(name), std::string(value));
  }
  return size * count;
}

// libcurl keeps raw pointers into this object (reply, body sink, error buffer, request body), so
// it stays on the heap at one address until its handle has left the multi handle.
struct Transfer {
  HttpRequest request;
  HttpTransport::Callback done;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  HttpReply reply;
  BodySink body_sink;
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (header_list) curl_slist_free_all(header_list);
    if (easy) curl_easy_cleanup(easy);
  }
};

}  // namespace

// Shared by the transport and its worker thread, so that the transport may
// be dropped from one of its own completion callbacks.
class CurlTransport::Impl : public std::enable_shared_from_this<CurlTransport::Impl> {
 public:
  explicit Impl(TransportOptions options) : options_(std::move(options)) {
    GlobalInitOnce();
    multi_ = curl_multi_init();
  }

  ~Impl() { curl_multi_cleanup(multi_); }

  // Kept out of the constructor because shared_from_this works only once a shared_ptr owns the
  // object. The captured pointer keeps Impl alive until Run returns.
  void StartWorker() {
    worker_ = std::thread([self = shared_from_this()] { self->Run(); });
  }

  void Shutdown() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    // A thread cannot join itself, which is what would happen when a completion callback drops the
    // transport.
    if (worker_.get_id() == std::this_thread::get_id()) {
      worker_.detach();  // the worker ends after the current callback
    } else {
      worker_.join();
    }
  }

  void Send(HttpRequest request, Callback done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        queued_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    // Still set only when shutdown has begun. The callback runs after the lock is released, so it
    // may call Send again without deadlock.
    if (transfer) {
      transfer->done(ApiError{ApiError::Kind::kCancelled, "HTTP client is shut down"});
      return;
    }
    curl_multi_wakeup(multi_);
  }

 private:
  using Callback = HttpTransport::Callback;

  void Run() {
    pthread_setname_np(pthread_self(), "api_http");
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> incoming;
      bool stopping;
      {
        std::lock_guard lock(mutex_);
        // Taking the whole queue in one swap keeps the lock short and lets callbacks run without
        // it.
        incoming.swap(queued_);
        stopping = stopping_;
      }
      if (stopping) {
        // Requests that were queued but not started join the active ones, so that CancelAll
        // answers them too.
        for (auto& t : incoming) active_.push_back(std::move(t));
        CancelAll();
        return;
      }
      for (auto& t : incoming) Start(std::move(t));

      int running = 0;
      curl_multi_perform(multi_, &running);
      CollectFinished();
      // Sleeps until there is socket activity, a wake-up, or at most 1000 ms. A wake-up sent just
      // before this call is not lost: it makes the poll return at once.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void Start(std::unique_ptr<Transfer> t) {
    std::string setup_error;
    if (!Configure(*t, &setup_error)) {
      Finish(std::move(t), ApiError{ApiError::Kind::kInvalidRequest, setup_error});
      return;
    }
    if (curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
      Finish(std::move(t), ApiError{ApiError::Kind::kTransport, "could not start the transfer"});
      return;
    }
    active_.push_back(std::move(t));
  }

  bool Configure(Transfer& t, std::string* error) {
    t.easy = curl_easy_init();
    if (!t.easy) {
      *error = "could not create a transfer";
      return false;
    }
    CURL* e = t.easy;
    const std::string url = t.request.Url();
    // libcurl copies this string, so the local may go out of scope; the body set further down is
    // not copied.
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    // Keeps libcurl from using signals for time-outs, which does not suit a process with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: the Authorization header must not travel
    // to another address.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.transfer_timeout.count()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody);
    t.body_sink.body = &t.reply.body;
    t.body_sink.limit = options_.max_body_bytes;
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t.body_sink);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &WriteHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t.reply);

    const std::string& method = t.request.method;
    if (method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST" || method == "PUT" || method == "DELETE") {
      // Replaces only the method word. A PUT with a body is thus set up as a POST under another
      // name, and a DELETE without one as a GET.
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      if (t.request.body || method == "POST") {
        // A POST without a body still sends one of length 0; empty_ is a member so that the
        // pointer given to libcurl outlives this call.
        const std::string& body = t.request.body ? *t.request.body : empty_;
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
      }
    } else {
      *error = "unsupported method " + method;
      return false;
    }

    // A line break inside a name or value would turn one entry into several header lines, so such
    // a request is refused before it is sent.
    for (const auto& [name, value] : t.request.headers.entries()) {
      if (name.find_first_of(":\r\n") != std::string::npos ||
          value.find_first_of("\r\n") != std::string::npos) {
        *error = "malformed header " + name;
        return false;
      }
      // "Name;" sends a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // libcurl adds a form content type to every body it sends and an Expect
    // header to large ones; a request carries only the headers it was given.
    if (!t.request.headers.Has("Content-Type"))
      t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    // A name with a bare colon tells libcurl to leave out its own header, unlike the "Name;" form
    // above.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return true;
  }

  void CollectFinished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      // The message is no longer valid once the handle is removed, so the handle and result are
      // copied first.
      const CURLcode code = msg->data.result;
      auto it = std::find_if(active_.begin(), active_.end(),
                             [&](const auto& t) { return t->easy == easy; });
      if (it == active_.end()) continue;
      std::unique_ptr<Transfer> t = std::move(*it);
      active_.erase(it);
      // Must come before Finish, which destroys the transfer and with it the easy handle.
      curl_multi_remove_handle(multi_, easy);

      // CURLE_OK means that a reply arrived, whatever its status: a 404 or 500 also takes this
      // branch.
      if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        t->reply.status = static_cast<int>(status);
        spdlog::debug("{} {} -> {}", t->request.method, LogRoute(t->request), status);
        HttpReply reply = std::move(t->reply);
        Finish(std::move(t), std::move(reply));
      } else {
        std::string message = curl_easy_strerror(code);
        // The abort by WriteBody reaches this point as a generic write error, so the flag supplies
        // the real cause.
        if (t->body_sink.too_large) {
          message = "Reply body larger than " + std::to_string(options_.max_body_bytes) + " bytes";
        } else if (t->error_buffer[0] != '\0') {
          message += std::string(": ") + t->error_buffer;
        }
        const auto kind = code == CURLE_OPERATION_TIMEDOUT ? ApiError::Kind::kTimeout
                                                           : ApiError::Kind::kTransport;
        spdlog::error("{} {} failed: {}", t->request.method, LogRoute(t->request), message);
        Finish(std::move(t), ApiError{kind, std::move(message)});
      }
    }
  }

  void CancelAll() {
    for (auto& t : active_) {
      // Transfers that were never started have no handle to remove.
      if (t->easy) curl_multi_remove_handle(multi_, t->easy);
    }
    auto all = std::move(active_);
    for (auto& t : all) {
      Finish(std::move(t), ApiError{ApiError::Kind::kCancelled, "HTTP client is shut down"});
    }
  }

  // Destroys the transfer before calling back, so its handle and buffers are already released
  // however long the callback takes. The result is passed by value and does not depend on them.
  static void Finish(std::unique_ptr<Transfer> t, ApiResult<HttpReply> result) {
    Callback done = std::move(t->done);
    t.reset();
    if (done) done(std::move(result));
  }

  const TransportOptions options_;
  const std::string empty_;
  CURLM* multi_ = nullptr;
  // Guards stopping_ and queued_ only. The active list belongs to the worker thread and needs no
  // lock.
  std::mutex mutex_;
  bool stopping_ = false;
  std::deque<std::unique_ptr<Transfer>> queued_;
  std::list<std::unique_ptr<Transfer>> active_;
  std::thread worker_;
};

std::shared_ptr<CurlTransport> CurlTransport::Create(TransportOptions options) {
  auto impl = std::make_shared<Impl>(std::move(options));
  impl->StartWorker();
  return std::shared_ptr<CurlTransport>(new CurlTransport(std::move(impl)));
}

CurlTransport::CurlTransport(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Waits until the worker has answered the remaining requests as cancelled, except when called on
// the worker itself, where it returns at once.
CurlTransport::~CurlTransport() { impl_->Shutdown(); }

void CurlTransport::Send(HttpRequest request, Callback done) {
  impl_->Send(std::move(request), std::move(done));
}

}  // namespace velmora::api
