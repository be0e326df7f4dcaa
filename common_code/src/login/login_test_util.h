// Shared pieces of the sign-in tests: a log capture on the named loggers and
// a whole sign-in stack against the fake identity server.
#pragma once

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common_code/src/login/auth_service.h"
#include "platform/securestorage/secure_storage.h"
#include "platform/state/named_logger.h"
#include "platform/urllauncher/url_launcher.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_identity/fake_identity.h"

namespace velmora::login {

// Records what the sign-in's loggers write while alive.
class NamedLogCapture {
 public:
  NamedLogCapture() : sink_(std::make_shared<Sink>()) {
    for (const char* name : {"AuthServiceDesktop", "AuthStateNotifier", "ApiNotifier"}) {
      auto logger = state::namedLogger(name);
      logger->sinks().push_back(sink_);
      logger->set_level(spdlog::level::trace);
      loggers_.push_back(logger);
    }
  }
  ~NamedLogCapture() {
    for (auto& logger : loggers_) {
      auto& sinks = logger->sinks();
      sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
  }
  std::string Text() const { return sink_->Text(); }
  bool Has(const std::string& line) const { return Text().find(line + "\n") != std::string::npos; }
  bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }
  int Count(const std::string& part) const {
    const std::string text = Text();
    int n = 0;
    for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; ++at) ++n;
    return n;
  }

 private:
  class Sink : public spdlog::sinks::base_sink<std::mutex> {
   public:
    std::string Text() {
      std::lock_guard lock(mutex_);
      return text_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      text_.append(msg.payload.data(), msg.payload.size());
      text_.push_back('\n');
    }
    void flush_() override {}

   private:
    std::string text_;
  };
  std::shared_ptr<Sink> sink_;
  std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

// The real sign-in service against the fake identity server, with the
// tests' browser behind a recording launcher and a memory store.
class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(identity_.running()); }
  void TearDown() override {
    browser_.Join();
    AuthService::useImplementation(nullptr);
  }

  AuthSettings settings() {
    AuthSettings s;
    s.executor = &executor_;
    s.identity_url = identity_.base_url();
    s.backend_url = "https://api.example.test";
    s.storage = storage_;
    s.launcher = launcher_;
    s.transport = transport_;
    return s;
  }
  std::shared_ptr<AuthServiceDesktop> makeService() {
    auto service = std::make_shared<AuthServiceDesktop>(settings());
    AuthService::useImplementation(service);
    return service;
  }

  template <class T>
  bool await(const state::Task<T>& task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return test::WaitUntil(
        [&] {
          executor_.runUntilIdle();
          return task.done();
        },
        timeout);
  }

  // Runs the UI loop until `done` with a timer on it that ticks between
  // every two turns; answers the longest gap between two ticks (how long
  // the loop was kept from its timer), or none when `done` never came.
  std::optional<std::chrono::milliseconds> runTicking(const std::function<bool()>& done,
                                                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    using Steady = std::chrono::steady_clock;
    auto last = Steady::now();
    Steady::duration longest{};
    const bool ended = test::WaitUntil(
        [&] {
          executor_.post([&] {
            const auto now = Steady::now();
            longest = std::max(longest, now - last);
            last = now;
          });
          executor_.runUntilIdle();
          return done();
        },
        timeout);
    if (!ended) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }

  // Stores a set issued by the fake, expiring at `expiry`.
  TokenSet storeIssued(Clock::time_point expiry) {
    const auto issued = identity_.IssueTokens();
    TokenSet set{issued.access_token, issued.refresh_token, issued.id_token,
                 identity_.token_endpoint(), {"openid", "email"}, expiry};
    EXPECT_EQ(storage_->write(kCredentialsKey, WriteCredentialsRecord(set)), std::nullopt);
    return set;
  }
  std::optional<TokenSet> stored() {
    const auto read = storage_->read(kCredentialsKey);
    if (!read.value) return std::nullopt;
    auto parsed = ReadCredentialsRecord(*read.value);
    if (!std::holds_alternative<TokenSet>(parsed)) return std::nullopt;
    return std::get<TokenSet>(parsed);
  }

  state::ManualExecutor executor_;
  NamedLogCapture log_;
  test::FakeIdentity identity_;
  test::TestBrowser browser_;
  std::shared_ptr<platform::RecordingUrlLauncher> launcher_ =
      std::make_shared<platform::RecordingUrlLauncher>([this](const std::string& url) { browser_.Open(url); });
  std::shared_ptr<platform::MemorySecureStorage> storage_ = std::make_shared<platform::MemorySecureStorage>();
  std::shared_ptr<api::HttpTransport> transport_ = api::CurlTransport::Create();
};

}  // namespace velmora::login
