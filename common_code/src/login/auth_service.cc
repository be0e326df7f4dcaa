/*
 * Signs the user in through the system browser with an authorization code and PKCE, keeps the
 * resulting token set in memory and in the secure store, and renews it when it expires. The set in
 * held_ is the centre: getCredentials fills it from the store, login and renew replace it, logout
 * clears it. Since each flow is a coroutine on the UI loop, another flow may change held_ or
 * listener_ at any co_await, so both are checked again afterwards. The AuthService façade at the
 * end builds the service on first use and turns construction errors into failed tasks.
 */
#include "common_code/src/login/auth_service.h"

#include "common_code/src/api/service/backend_settings.h"
#include "common_code/src/api/service/url_builder.h"
#include "common_code/src/login/auth_pages.h"
#include "common_code/src/login/identity_settings.h"
#include "common_code/src/login/pkce.h"
#include "common_code/src/login/token_client.h"
#include "platform/state/named_logger.h"

namespace velmora::login {
namespace {

std::string JoinScopes(const std::vector<std::string>& scopes) {
  std::string out;
  for (const auto& s : scopes) out += (out.empty() ? "" : " ") + s;
  return out;
}

// Runs of blanks give no empty entries: "a  b" becomes "a" and "b", and an empty text gives an
// empty list.
std::vector<std::string> SplitBlank(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Sign-out puts its own slash after the identity address, so one left at the end would be doubled.
std::string TrimSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

AuthServiceDesktop::AuthServiceDesktop(AuthSettings settings)
    : logger_(state::namedLogger("AuthServiceDesktop")),
      settings_(std::move(settings)),
      success_page_(SuccessPage()),
      logout_page_(LogoutPage()) {
  if (settings_.identity_url.empty()) settings_.identity_url = IdentityBaseUrl();
  settings_.identity_url = TrimSlashes(settings_.identity_url);
  if (settings_.backend_url.empty()) settings_.backend_url = api::BackendBaseUrl();
  if (!settings_.launcher) settings_.launcher = platform::CreateUrlLauncher();
  if (!settings_.transport) settings_.transport = api::CurlTransport::Create();
  // The executor has no default, unlike the launcher and the transport. Through the façade this
  // exception reaches the caller as a failed task.
  if (!settings_.executor) throw std::logic_error("the sign-in service needs the UI loop");
  // Choosing the store probes the Secret Service, which may block too.
  store_ = std::make_unique<CredentialsStore>(
      *settings_.executor, [storage = settings_.storage]() -> std::shared_ptr<platform::SecureStorage> {
        return storage ? storage : platform::CreateSecureStorage();
      });
}

// Can run while a sign-out page is still awaited, because that wait holds only a weak pointer to
// the service.
AuthServiceDesktop::~AuthServiceDesktop() { closeListener(); }

int AuthServiceDesktop::listeningPort() const { return listener_ ? listener_->port() : 0; }

state::Task<void> AuthServiceDesktop::deleteRecord() {
  // Keeps the service alive while the coroutine is suspended, as the façade may drop its pointer
  // meanwhile. The other coroutines here do the same, so the service must be owned by a
  // shared_ptr.
  auto self = shared_from_this();
  // A failure is only logged: the callers have cleared held_ before, so this process is signed out
  // in any case.
  if (auto error = co_await store_->remove(kCredentialsKey))
    logger_->error("Cannot delete credentials: {}", *error);
}

void AuthServiceDesktop::closeListener() {
  if (listener_) {
    listener_->close();
    listener_.reset();
  }
}

// Hands the listener to the caller, who stores it in listener_. An earlier one is closed first, so
// a new sign-in or sign-out takes over from one still waiting. Throws when no listener can be
// opened: login lets that reach its caller, logout goes on without a listener.
std::unique_ptr<LoopbackListener> AuthServiceDesktop::openListener() {
  closeListener();
  std::string error;
  auto listener = LoopbackListener::Open(ListenPortFor(settings_.identity_url), *settings_.executor,
                                         logger_, &error);
  if (!listener) throw std::runtime_error(error);
  logger_->info("Listening on port: {}", listener->port());
  return listener;
}

bool AuthServiceDesktop::redirect(const std::string& url) {
  if (auto error = settings_.launcher->launch(url)) {
    logger_->error("Cannot launch authorization url: {}", *error);
    return false;
  }
  return true;
}

// Needs held_ to be set. A set without an id token gives no credentials but is kept, while one
// whose conversion throws is dropped from memory and store.
state::Task<std::optional<Credentials>> AuthServiceDesktop::convertHeld() {
  auto self = shared_from_this();
  if (!held_->idToken) {
    logger_->error("Id token null");
    co_return std::nullopt;
  }
  try {
    co_return ConvertCredentials(*held_);
  } catch (const CredentialsError& e) {
    // Such a set would fail every start the same way: it is dropped, and
    // the next sign-in replaces it.
    logger_->error("Stored credentials are unusable, deleting them: {}", e.what());
  }
  // The clean-up stands after the try block because C++ does not allow co_await inside a catch
  // handler.
  held_.reset();
  co_await deleteRecord();
  co_return std::nullopt;
}

// Needs held_ to be set. kRenewed means a newer set is held, kKept that the expired one stays for
// a later try, and kGone that nothing is held any more.
state::Task<AuthServiceDesktop::Renewal> AuthServiceDesktop::renew() {
  auto self = shared_from_this();
  // A copy, so that after each wait a comparison with held_ shows whether a sign-out or sign-in
  // took place meanwhile.
  const TokenSet old = *held_;
  if (!old.refreshToken || !old.tokenEndpoint) {
    logger_->error("Cannot refresh credentials: the token set has no refresh token or endpoint");
    held_.reset();
    co_await deleteRecord();
    co_return Renewal::kGone;
  }
  FormFields form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", *old.refreshToken);
  if (!old.scopes.empty()) form.emplace_back("scope", JoinScopes(old.scopes));
  form.emplace_back("client_id", std::string(kClientId));
  const TokenOutcome outcome = co_await RequestTokens(*settings_.transport, *settings_.executor,
                                                      *old.tokenEndpoint, form, old.scopes);
  if (held_ != old) co_return held_ ? Renewal::kRenewed : Renewal::kGone;  // signed out or in meanwhile
  if (const auto* failure = std::get_if<TokenFailure>(&outcome)) {
    // Only a refusal ends the session. Other failures keep the set, so a network that is down for
    // a while does not sign the user out.
    if (failure->kind == TokenFailure::Kind::kRefused) {
      logger_->error("Cannot refresh credentials: {}", failure->message);
      held_.reset();
      co_await deleteRecord();
      co_return Renewal::kGone;
    }
    logger_->warn("Cannot refresh credentials now, keeping them: {}", failure->message);
    co_return Renewal::kKept;
  }
  TokenSet renewed = std::get<TokenSet>(outcome);
  if (renewed.idToken) {
    // As a malformed answer: the set in hand stays, the next read tries again.
    if (auto refused =
            CheckIdToken(*renewed.idToken, *old.tokenEndpoint, kClientId, std::chrono::system_clock::now())) {
      logger_->warn("Cannot refresh credentials now, keeping them: {}", *refused);
      co_return Renewal::kKept;
    }
  }
  // The server may leave out the refresh token when the old one stays valid. Without this copy the
  // next renewal would find none and delete the record.
  if (!renewed.refreshToken) renewed.refreshToken = old.refreshToken;
  // Stored before held_ is replaced: held_ must still equal the old set for the check below to
  // notice a change during the write.
  const std::optional<std::string> error =
      co_await store_->write(kCredentialsKey, WriteCredentialsRecord(renewed));
  // Signed out or in while the store wrote: that outcome stands.
  if (held_ != old) co_return held_ ? Renewal::kRenewed : Renewal::kGone;
  // A failed write ends the session, unlike in login, where the new set stays held.
  if (error) {
    logger_->error("Cannot refresh credentials: {}", *error);
    held_.reset();
    co_await deleteRecord();
    co_return Renewal::kGone;
  }
  held_ = std::move(renewed);
  co_return Renewal::kRenewed;
}

// Answers from held_, or from the store when nothing is held, and renews an expired set first. An
// empty result means no usable credentials; CredentialsUnavailable means that they exist but could
// not be renewed now.
state::Task<std::optional<Credentials>> AuthServiceDesktop::getCredentials() {
  auto self = shared_from_this();
  if (!held_) {
    logger_->info("Reading credentials from secure storage");
    const platform::SecureRead read = co_await store_->read(kCredentialsKey);
    // Another read or a sign-in may have set the held set meanwhile.
    if (!held_) {
      if (read.error) {
        logger_->error("Reading credentials from secure storage failed: {}", *read.error);
        co_return std::nullopt;
      }
      if (!read.value) {
        logger_->info("No credentials stored");
        co_return std::nullopt;
      }
      auto parsed = ReadCredentialsRecord(*read.value);
      // An unreadable record is reported but left in the store; only convertHeld and renew delete
      // records.
      if (auto* reason = std::get_if<std::string>(&parsed)) {
        logger_->error("Reading credentials from secure storage failed: {}", *reason);
        co_return std::nullopt;
      }
      held_ = std::get<TokenSet>(std::move(parsed));
    }
  }
  if (held_->isExpired()) {
    logger_->info("Credentials expired, refreshing");
    // Callers that find the set expired at the same time share one renewal, so the refresh token
    // is sent once. A finished renewal is not reused.
    if (!renewal_ || renewal_->done()) renewal_ = renew();
    // Copied because a later call may put another task into renewal_ while this one waits.
    const state::Task<Renewal> renewal = *renewal_;
    const Renewal result = co_await renewal;
    if (result == Renewal::kKept && held_) {
      std::optional<UserProfile> profile;
      // The exception carries the profile from the expired set's id token; if its claims cannot be
      // read, the profile stays empty.
      if (held_->idToken) {
        try {
          profile = UserProfile::fromMap(ReadTokenClaims(*held_->idToken));
        } catch (const CredentialsError&) {
        }
      }
      throw CredentialsUnavailable("the credentials could not be renewed now", std::move(profile));
    }
    if (!held_) co_return std::nullopt;
  }
  co_return co_await convertHeld();
}

state::Task<std::optional<Credentials>> AuthServiceDesktop::login() {
  auto self = shared_from_this();
  // Usable credentials are returned without opening the browser. CredentialsUnavailable passes
  // through to the caller, so a failed renewal does not open it either.
  if (auto existing = co_await getCredentials()) co_return existing;

  const std::string verifier = CreateCodeVerifier();
  const std::string scopes = ScopesFor(settings_.identity_url);
  // A new value for each attempt. The listener is given it to expect, and it is compared again
  // once the answer is here.
  const std::string state = NewUuidV4();
  listener_ = openListener();
  LoopbackListener* listener = listener_.get();
  // Built after the listener is open because it contains the port. The token request must repeat
  // the same text.
  const std::string redirectUri = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  std::vector<std::pair<std::string, std::string>> parameters;
  parameters.emplace_back("response_type", "code");
  parameters.emplace_back("client_id", std::string(kClientId));
  parameters.emplace_back("redirect_uri", redirectUri);
  // The browser's address carries only the hash. The verifier itself goes out later with the code,
  // which ties the exchange to this attempt.
  parameters.emplace_back("code_challenge", CodeChallengeS256(verifier));
  parameters.emplace_back("code_challenge_method", "S256");
  parameters.emplace_back("state", state);
  parameters.emplace_back("scope", scopes);
  parameters.emplace_back("audience", settings_.backend_url);
  const std::string authorizationUrl =
      settings_.identity_url + kAuthorizationPath + "?" + api::BuildQuery(parameters);
  // Armed before the browser opens: a browser already signed in at the
  // identity server may come back before the next line runs.
  LoopbackListener::Expect expect{"/callback", success_page_, true, state};
  const state::Task<std::optional<CallbackQuery>> returned = listener->wait(std::move(expect));
  redirect(authorizationUrl);
  const std::optional<CallbackQuery> query = co_await returned;
  // Another flow may have replaced the listener during the wait. The raw pointer is then only
  // compared, and the newer listener is left alone.
  if (listener_.get() == listener) {
    listener_.reset();
    if (query && settings_.bring_to_front) settings_.bring_to_front();
  }
  if (!query) {
    logger_->error("Redirect uri listen failed");
    co_return std::nullopt;
  }
  auto field = [&](const char* key) -> std::optional<std::string> {
    auto it = query->find(key);
    return it == query->end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // A missing state counts as empty text and so fails against the generated value.
  if (!ConstantTimeEquals(field("state").value_or(""), state)) {
    logger_->error("State check failed");
    co_return std::nullopt;
  }
  if (field("error") || !field("code")) {
    logger_->error("Handle auth response failed: the identity server sent no code");
    co_return std::nullopt;
  }
  const std::string tokenEndpoint = settings_.identity_url + kTokenPath;
  FormFields form;
  form.emplace_back("grant_type", "authorization_code");
  form.emplace_back("code", *field("code"));
  form.emplace_back("redirect_uri", redirectUri);
  form.emplace_back("code_verifier", verifier);
  form.emplace_back("client_id", std::string(kClientId));
  const TokenOutcome outcome = co_await RequestTokens(*settings_.transport, *settings_.executor,
                                                      tokenEndpoint, form, SplitBlank(scopes));
  if (const auto* failure = std::get_if<TokenFailure>(&outcome)) {
    logger_->error("Handle auth response failed: {}", failure->message);
    co_return std::nullopt;
  }
  // Checked before held_ is set, so a refused token leaves neither memory nor store changed.
  if (const auto& idToken = std::get<TokenSet>(outcome).idToken) {
    if (auto refused = CheckIdToken(*idToken, tokenEndpoint, kClientId, std::chrono::system_clock::now())) {
      logger_->error("Handle auth response failed: {}", *refused);
      co_return std::nullopt;
    }
  }
  held_ = std::get<TokenSet>(outcome);
  if (auto error = co_await store_->write(kCredentialsKey, WriteCredentialsRecord(*held_))) {
    // The set stays held: the next attempt answers it without the browser.
    logger_->error("Handle auth response failed: {}", *error);
    co_return std::nullopt;
  }
  // Goes back through getCredentials, so a new set passes the same expiry check and conversion as
  // a stored one.
  co_return co_await getCredentials();
}

// Deletes the record before anything else. If that fails it throws with held_ untouched, so memory
// and store still agree that the user is signed in.
state::Task<void> AuthServiceDesktop::logout() {
  auto self = shared_from_this();
  // Signed out here first, whatever the browser does next.
  if (auto error = co_await store_->remove(kCredentialsKey))
    throw std::runtime_error("Cannot delete credentials: " + *error);
  held_.reset();

  std::unique_ptr<LoopbackListener> listener;
  // Without a listener the browser is still sent to the sign-out address, only with no address to
  // return to.
  try {
    listener = openListener();
  } catch (const std::exception& e) {
    logger_->error("Cannot open the sign-out listener: {}", e.what());
  }
  // The address becomes the browser's command line, which every local user
  // can read: it names the client, never a token of the user's.
  std::vector<std::pair<std::string, std::string>> query;
  query.emplace_back("client_id", std::string(kClientId));
  if (listener) {
    query.emplace_back("post_logout_redirect_uri",
                       "http://127.0.0.1:" + std::to_string(listener->port()) + "/logout");
  }
  std::string address = settings_.identity_url + "/" + kLogoutPath;
  if (!query.empty()) address += "?" + api::BuildQuery(query);
  if (!listener) {
    redirect(address);
    co_return;
  }

  listener_ = std::move(listener);
  LoopbackListener* waiting = listener_.get();
  // Held weakly, so a browser that never comes back does not keep the service alive.
  std::weak_ptr<AuthServiceDesktop> weak = weak_from_this();
  // Serves the logout page when the browser comes back (armed before it
  // opens, as for the sign-in); nobody waits for it.
  LoopbackListener::Expect expect{"/logout", logout_page_, false, ""};
  const state::Task<std::optional<CallbackQuery>> returned = waiting->wait(std::move(expect));
  redirect(address);
  returned
      .then([weak, waiting](const state::Task<std::optional<CallbackQuery>>& done) {
        auto service = weak.lock();
        // Skips the clean-up when the service is gone or a later flow has put its own listener in
        // place.
        if (!service || service->listener_.get() != waiting) return;
        service->listener_.reset();
        if (!done.failed() && done.get() && service->settings_.bring_to_front)
          service->settings_.bring_to_front();
      });
  co_return;
}

// The façade ------------------------------------------------------------------

namespace {
AuthSettings& configuredSettings() {
  static AuthSettings settings;
  return settings;
}
}  // namespace

AuthService& AuthService::instance() {
  static AuthService service;
  return service;
}

// Drops the current service, so the next call builds one from the new settings. Flows already
// running keep the old one alive through their own pointer.
void AuthService::configure(AuthSettings settings) {
  configuredSettings() = std::move(settings);
  instance().impl_.reset();
  instance().initialized_ = false;
}

void AuthService::useImplementation(std::shared_ptr<AuthServiceInterface> implementation) {
  instance().impl_ = std::move(implementation);
  // Passing null returns to the default: the next call builds the desktop service.
  instance().initialized_ = instance().impl_ != nullptr;
}

AuthServiceInterface& AuthService::init() {
  if (!initialized_) {
    // If the constructor throws, initialized_ stays false and the next call tries again.
    impl_ = std::make_shared<AuthServiceDesktop>(configuredSettings());
    initialized_ = true;
  }
  return *impl_;
}

state::Task<std::optional<Credentials>> AuthService::getCredentials() {
  try {
    // init can throw before any task exists; the catch turns that into a failed task, so callers
    // meet errors in one place, when they await.
    return init().getCredentials();
  } catch (...) {
    return state::Task<std::optional<Credentials>>::FromError(std::current_exception());
  }
}

state::Task<std::optional<Credentials>> AuthService::login() {
  try {
    return init().login();
  } catch (...) {
    return state::Task<std::optional<Credentials>>::FromError(std::current_exception());
  }
}

state::Task<void> AuthService::logout() {
  try {
    return init().logout();
  } catch (...) {
    return state::Task<void>::FromError(std::current_exception());
  }
}

}  // namespace velmora::login
