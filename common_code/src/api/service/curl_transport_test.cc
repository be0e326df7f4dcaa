/*
 * Runs CurlTransport against a local fake backend and checks how calls end: in a reply of whatever
 * status, or in an ApiError of the expected kind. Get builds the request and Send turns the
 * asynchronous call into a blocking one, so a test reads the outcome from an optional. The
 * shutdown test goes round Send because it has to destroy the transport while its call is pending.
 * The TLS test needs the openssl program and is skipped without it.
 */
#include <gtest/gtest.h>

#include "common_code/src/api/service/api_test_util.h"
#include "common_code/src/api/service/http_transport.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend.h"

namespace velmora::api {
namespace {

using testing::Await;
using Reply = ApiResult<HttpReply>;

HttpRequest Get(const std::string& base, const std::string& path = "/workspaces") {
  HttpRequest request;
  request.method = "GET";
  request.base_url = base;
  request.path = path;
  return request;
}

// Blocks until the callback has run and hands its argument back. An empty optional means that
// nothing came within `wait`, so the tests assert the optional before they look at the reply.
std::optional<Reply> Send(HttpTransport& transport, HttpRequest request,
                          std::chrono::milliseconds wait = std::chrono::seconds(20)) {
  return Await<Reply>(
      [&](auto done) { transport.Send(std::move(request), std::move(done)); }, wait);
}

TEST(CurlTransportTest, RefusedConnectionIsATransportError) {
  auto transport = CurlTransport::Create();
  const int port = velmora::test::FreePort();  // nothing listens there
  auto reply = Send(*transport, Get("http://127.0.0.1:" + std::to_string(port)));
  ASSERT_TRUE(reply);
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error().kind, ApiError::Kind::kTransport);
}

// The three times are spread so that the transfer timeout is the first to strike: 300 ms for the
// transfer, 5 s for the wait in Send, 10 s for the backend's delay.
TEST(CurlTransportTest, SlowReplyEndsInATimeoutNotAHang) {
  velmora::test::FakeBackend backend;
  ASSERT_TRUE(backend.running());
  backend.Script("GET", "/workspaces", {.delay = std::chrono::seconds(10)});
  auto transport = CurlTransport::Create({.transfer_timeout = std::chrono::milliseconds(300)});
  auto reply = Send(*transport, Get(backend.base_url()), std::chrono::seconds(5));
  ASSERT_TRUE(reply) << "the call did not complete";
  ASSERT_FALSE(reply->ok());
  EXPECT_EQ(reply->error().kind, ApiError::Kind::kTimeout);
}

TEST(CurlTransportTest, NonSuccessStatusIsAReplyWithItsBody) {
  velmora::test::FakeBackend backend;
  backend.Script("GET", "/workspaces", {.status = 503, .body = "down", .content_type = "text/plain"});
  auto transport = CurlTransport::Create();
  auto reply = Send(*transport, Get(backend.base_url()));
  // ok() says here that an HTTP reply arrived, not that its status was a success; the 503 is read
  // from the value.
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value().status, 503);
  EXPECT_EQ(reply->value().body, "down");
  EXPECT_EQ(reply->value().headers.Get("content-type"), "text/plain");
}

TEST(CurlTransportTest, ReplyBodyIsBoundedAndFailureLinesShowTheRouteNotTheIds) {
  velmora::test::FakeBackend backend;
  const std::string path = "/workspaces/w-1/invitations/join-secret";
  auto transport = CurlTransport::Create({.max_body_bytes = 4096});
  struct Case {
    size_t size;
    bool ok;
  };
  // 4096 sits exactly on the limit and passes, 4097 is the first size refused, and 1 << 20
  // (1048576 bytes) is 256 times the limit.
  for (const Case c : {Case{4096, true}, Case{4097, false}, Case{1 << 20, false}}) {
    backend.Script("GET", path, {.status = 200, .body = std::string(c.size, 'x')});
    velmora::test::LogCapture log;
    HttpRequest request = Get(backend.base_url(), path);
    request.route = "workspaces/{}/invitations/{}";
    auto reply = Send(*transport, request);
    ASSERT_TRUE(reply) << c.size;
    EXPECT_EQ(reply->ok(), c.ok) << c.size;
    if (c.ok) {
      EXPECT_EQ(reply->value().body.size(), c.size);
    } else {
      EXPECT_EQ(reply->error().kind, ApiError::Kind::kTransport);
      EXPECT_NE(reply->error().message.find("Reply body larger than 4096 bytes"), std::string::npos)
          << reply->error().message;
      EXPECT_TRUE(log.Contains("GET workspaces/{}/invitations/{} failed")) << log.Text();
    }
    EXPECT_FALSE(log.Contains("join-secret")) << log.Text();
  }
}

TEST(CurlTransportTest, ShutdownCompletesCallsInFlight) {
  velmora::test::FakeBackend backend;
  backend.Script("GET", "/workspaces", {.delay = std::chrono::seconds(10)});
  auto transport = CurlTransport::Create();
  // std::function needs a copyable callable and std::promise can only be moved, hence the
  // shared_ptr. A second run of the callback would make set_value throw.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  transport->Send(Get(backend.base_url()), [promise](Reply r) { promise->set_value(std::move(r)); });
  // The request has to be at the backend before the transport goes, or the test would not cover a
  // transfer in flight.
  ASSERT_TRUE(backend.WaitForRequests(1, std::chrono::seconds(5)));
  transport.reset();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto reply = future.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().kind, ApiError::Kind::kCancelled);
}

// A skip or a failed assertion in SetUp keeps the test body from running, so the body may
// dereference certs_ without a check.
class CurlTransportTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!velmora::test::HaveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
    certs_ = velmora::test::MakeTestCertificates(dir_.path());
    ASSERT_TRUE(certs_);
  }
  velmora::test::TempDir dir_;
  std::optional<velmora::test::TestCertificates> certs_;
};

TEST_F(CurlTransportTlsTest, VerifiesTheCertificateChainAndTheHostName) {
  velmora::test::FakeBackend good({.cert_file = certs_->cert_file, .key_file = certs_->key_file});
  velmora::test::FakeBackend wrong_name(
      {.cert_file = certs_->other_host_cert_file, .key_file = certs_->other_host_key_file});
  ASSERT_TRUE(good.running());
  ASSERT_TRUE(wrong_name.running());

  // The first two cases are the ones that succeed, and both go to `good`, which is why it counts 2
  // requests at the end.
  struct Case {
    const char* what;
    std::string base;
    std::string ca_file;
    bool succeeds;
  } cases[] = {
      {"trusted CA", good.base_url(), certs_->ca_file, true},
      {"trusted CA, by name", "https://localhost:" + std::to_string(good.port()), certs_->ca_file,
       true},
      {"another CA", good.base_url(), certs_->other_ca_file, false},
      {"system store", good.base_url(), "", false},
      {"certificate for another name", wrong_name.base_url(), certs_->ca_file, false},
  };
  for (const auto& c : cases) {
    // A new transport for each case, since the trust anchors are given at creation.
    auto transport = CurlTransport::Create({.ca_file = c.ca_file});
    auto reply = Send(*transport, Get(c.base));
    ASSERT_TRUE(reply) << c.what;
    EXPECT_EQ(reply->ok(), c.succeeds) << c.what;
    if (reply->ok()) {
      EXPECT_EQ(reply->value().status, 200) << c.what;
    } else {
      EXPECT_EQ(reply->error().kind, ApiError::Kind::kTransport) << c.what;
    }
  }
  // A refused handshake never reaches the handler.
  EXPECT_EQ(good.request_count(), 2u);
  EXPECT_EQ(wrong_name.request_count(), 0u);
}

}  // namespace
}  // namespace velmora::api
