// The sign-in service: the only part of the interface that talks to the
// identity server (authorization-code flow with PKCE in the system
// browser), keeps the token set in the secure store, renews it, and signs
// out. Everything runs on the interface's UI loop.
#pragma once

#include <spdlog/logger.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common_code/src/api/service/http_transport.h"
#include "common_code/src/login/credentials.h"
#include "common_code/src/login/credentials_store.h"
#include "common_code/src/login/loopback_listener.h"
#include "common_code/src/login/token_set.h"
#include "platform/securestorage/secure_storage.h"
#include "platform/state/executor.h"
#include "platform/state/task.h"
#include "platform/urllauncher/url_launcher.h"

namespace velmora::login {

// The held set has expired and could not be renewed for a passing reason
// (no connection, time-out, a server error): the stored set is kept for a
// later attempt. Carries the user when the set still names one.
class CredentialsUnavailable : public std::runtime_error {
 public:
  CredentialsUnavailable(const std::string& message, std::optional<UserProfile> profile)
      : std::runtime_error(message), profile(std::move(profile)) {}
  std::optional<UserProfile> profile;
};

class AuthServiceInterface {
 public:
  virtual ~AuthServiceInterface() = default;
  // The credentials of the held or stored set, renewed first when expired;
  // none when nobody is signed in or the set cannot be used. Fails with
  // CredentialsUnavailable when a renewal failed for a passing reason.
  virtual state::Task<std::optional<Credentials>> getCredentials() = 0;
  // Usable stored credentials, else a browser sign-in; none when it fails.
  virtual state::Task<std::optional<Credentials>> login() = 0;
  // Forgets the token set at once and opens the identity server's logout
  // page; does not wait for the browser.
  virtual state::Task<void> logout() = 0;
};

struct AuthSettings {
  // The UI loop; required.
  state::Executor* executor = nullptr;
  // Empty: IdentityBaseUrl(). The backend's address is the "audience".
  std::string identity_url;
  std::string backend_url;
  // None: the platform's (Secret Service or memory, chosen off the UI
  // loop), xdg-open, libcurl.
  std::shared_ptr<platform::SecureStorage> storage;
  std::shared_ptr<platform::UrlLauncher> launcher;
  std::shared_ptr<api::HttpTransport> transport;
  // Called on the UI loop when the browser has come back (raise the window).
  std::function<void()> bring_to_front;
};

class AuthServiceDesktop : public AuthServiceInterface,
                           public std::enable_shared_from_this<AuthServiceDesktop> {
 public:
  explicit AuthServiceDesktop(AuthSettings settings);
  ~AuthServiceDesktop() override;

  state::Task<std::optional<Credentials>> getCredentials() override;
  state::Task<std::optional<Credentials>> login() override;
  state::Task<void> logout() override;

  // The port of the listener open now (0: none). For tests.
  int listeningPort() const;

 private:
  enum class Renewal { kRenewed, kGone, kKept };
  state::Task<Renewal> renew();
  state::Task<std::optional<Credentials>> convertHeld();
  state::Task<void> deleteRecord();
  void closeListener();
  bool redirect(const std::string& url);
  std::unique_ptr<LoopbackListener> openListener();

  std::shared_ptr<spdlog::logger> logger_;
  AuthSettings settings_;
  // Every call of the secure store goes through here, off the UI loop.
  std::unique_ptr<CredentialsStore> store_;
  std::string success_page_;
  std::string logout_page_;
  std::unique_ptr<LoopbackListener> listener_;
  std::optional<TokenSet> held_;
  // A renewal under way; later readers wait for it instead of sending
  // their own (a rotated refresh token is accepted only once).
  std::optional<state::Task<Renewal>> renewal_;
};

// The process's one sign-in service.
class AuthService {
 public:
  static AuthService& instance();

  // Before the first use (tests: before each test, with reset()).
  static void configure(AuthSettings settings);
  // Tests: replaces the implementation (none: build the desktop one again
  // from the configured settings at the next call).
  static void useImplementation(std::shared_ptr<AuthServiceInterface> implementation);

  state::Task<std::optional<Credentials>> getCredentials();
  state::Task<std::optional<Credentials>> login();
  state::Task<void> logout();

 private:
  AuthServiceInterface& init();
  std::shared_ptr<AuthServiceInterface> impl_;
  bool initialized_ = false;
};

}  // namespace velmora::login
