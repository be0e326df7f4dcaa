/*
 * Drives the desktop sign-in service through whole attempts against a fake identity server, a fake
 * browser and replaceable storage, then checks what was sent, stored, shown and logged. Calls
 * return tasks that advance while the test runs the executor, so a test starts a call, pumps the
 * loop with await or runTicking, and only then reads the result. Two outcomes are kept apart
 * throughout: a task that fails, and one that succeeds with no credentials. Service instances
 * built in one test share its storage but not their held sets, so a new instance stands for a
 * fresh start of the app.
 */
#include "common_code/src/login/auth_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common_code/src/api/service/url_builder.h"
#include "common_code/src/login/identity_settings.h"
#include "common_code/src/login/login_test_util.h"
#include "common_code/src/login/pkce.h"
#include "tests/support/secret_service/silent_secret_service.h"

namespace velmora::login {
namespace {

using test::SilentSecretService;

using Params = std::vector<std::pair<std::string, std::string>>;

// Scans in order and returns the first match, so a repeated key yields its earliest value. None
// means the key is absent, which stays distinct from a key sent with an empty value.
std::optional<std::string> ParamOf(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params)
    if (k == key) return v;
  return std::nullopt;
}

// Follows one attempt end to end: the authorization request, the code exchange, the page shown,
// the stored record, and then a second instance that must manage with the record alone. Later
// checks reuse values caught earlier, so the redirect address and the challenge are compared
// across both requests.
TEST_F(SignInTest, WholeSignInThroughTheBrowserThenTheStoredSet) {
  auto service = makeService();
  auto login = service->login();
  ASSERT_TRUE(await(login));
  ASSERT_FALSE(login.failed());
  ASSERT_TRUE(login.get().has_value());
  const Credentials credentials = *login.get();
  EXPECT_EQ(credentials.profile, (UserProfile{"user-1", "Ann Example"}));
  EXPECT_EQ(credentials.accessToken, identity_.LastAccessToken());

  // The authorization address: its parameters, in order.
  const auto auth = identity_.Requests("/auth");
  // Has to stop the test on a mismatch, because the lines below index the first request.
  ASSERT_EQ(auth.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : auth[0].params) keys.push_back(k);
  // Comparing the whole list catches an extra, repeated or reordered parameter as well as a
  // missing one.
  EXPECT_EQ(keys, (std::vector<std::string>{"response_type", "client_id", "redirect_uri",
                                            "code_challenge", "code_challenge_method", "state",
                                            "scope", "audience"}));
  const Params& q = auth[0].params;
  EXPECT_EQ(ParamOf(q, "response_type"), "code");
  EXPECT_EQ(ParamOf(q, "client_id"), "velmora_app");
  EXPECT_EQ(ParamOf(q, "code_challenge_method"), "S256");
  EXPECT_EQ(ParamOf(q, "scope"), "openid email");
  EXPECT_EQ(ParamOf(q, "audience"), "https://api.example.test");
  const std::string redirect = ParamOf(q, "redirect_uri").value_or("");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. The
  // port between the two fixed ends differs from run to run.
  EXPECT_TRUE(redirect.rfind("http://127.0.0.1:", 0) == 0 && redirect.ends_with("/callback")) << redirect;
  EXPECT_NE(redirect, "http://127.0.0.1:9298/callback");  // "localhost": the system's port
  const std::string state = ParamOf(q, "state").value_or("");
  // A UUID's text has 32 hex digits and 4 hyphens, 36 in all. Index 14 follows 8 digits, a hyphen,
  // 4 digits and a hyphen, which makes it the version digit; 4 marks a random UUID.
  EXPECT_EQ(state.size(), 36u);
  EXPECT_EQ(state[14], '4');
  // The raw query is searched because the parsed parameters compare equal to plain text and so
  // cannot show that the colon and slashes were percent-encoded.
  EXPECT_NE(auth[0].query.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);

  // The code exchange: a form with the verifier that hashes to the challenge.
  const auto token = identity_.Requests("/token");
  ASSERT_EQ(token.size(), 1u);
  EXPECT_EQ(token[0].content_type, "application/x-www-form-urlencoded");
  const Params& form = token[0].params;
  std::vector<std::string> formKeys;
  for (const auto& [k, v] : form) formKeys.push_back(k);
  EXPECT_EQ(formKeys, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "code_verifier",
                                                "client_id"}));
  EXPECT_EQ(ParamOf(form, "grant_type"), "authorization_code");
  // OAuth requires the exchange to repeat the redirect address of the authorization request
  // exactly; a server refuses the code otherwise.
  EXPECT_EQ(ParamOf(form, "redirect_uri"), redirect);
  const std::string verifier = ParamOf(form, "code_verifier").value_or("");
  // PKCE allows verifiers of 43 to 128 characters, so this is the longest permitted.
  EXPECT_EQ(verifier.size(), 128u);
  EXPECT_EQ(CodeChallengeS256(verifier), ParamOf(q, "code_challenge"));

  // The browser was shown the success page; the listener is gone.
  browser_.Join();
  EXPECT_EQ(browser_.last_status(), 200);
  EXPECT_NE(browser_.last_page().find("Login successful"), std::string::npos);
  EXPECT_NE(browser_.last_page().find("&#10004;"), std::string::npos);
  EXPECT_EQ(service->listeningPort(), 0);
  EXPECT_TRUE(log_.Contains("Listening on port: "));

  // The record: every key.
  const auto record = nlohmann::json::parse(storage_->read(kCredentialsKey).value.value_or("{}"));
  // Only the presence of each key is checked here; a key holding null would pass too.
  for (const char* key : {"accessToken", "refreshToken", "idToken", "tokenEndpoint", "scopes", "expiration"})
    EXPECT_TRUE(record.contains(key)) << key;
  EXPECT_EQ(record["tokenEndpoint"], identity_.token_endpoint());
  EXPECT_EQ(record["scopes"], nlohmann::json::array({"openid", "email"}));

  // A second start reads the stored set; no browser, no listener.
  auto again = std::make_shared<AuthServiceDesktop>(settings());
  // The new instance holds nothing in memory, so equal credentials, with the launch and token
  // counts still at one, prove that they came from the stored record.
  auto second = again->login();
  ASSERT_TRUE(await(second));
  EXPECT_EQ(second.get(), credentials);
  EXPECT_EQ(launcher_->launched().size(), 1u);
  EXPECT_EQ(identity_.TokenRequests(), 1);
}

// Runs a sign-in, a renewal and a sign-out so that each has its chance to log, gathers the secret
// values that passed through them, and searches the complete log text for each.
TEST_F(SignInTest, TheLogHoldsNoSecret) {
  auto service = makeService();
  auto login = service->login();
  ASSERT_TRUE(await(login));
  ASSERT_TRUE(login.get());
  auto set = stored();
  ASSERT_TRUE(set);
  // Expire the held set and renew it.
  auto expired = std::make_shared<AuthServiceDesktop>(settings());
  // One second in the past is enough to send the next read down the renewal path.
  set->expiration = Clock::now() - std::chrono::seconds(1);
  ASSERT_EQ(storage_->write(kCredentialsKey, WriteCredentialsRecord(*set)), std::nullopt);
  auto renewed = expired->getCredentials();
  ASSERT_TRUE(await(renewed));
  ASSERT_TRUE(renewed.get());
  auto logout = expired->logout();
  ASSERT_TRUE(await(logout));
  browser_.Join();

  const std::string text = log_.Text();
  // Without this the search could succeed merely because the renewal never ran and so logged
  // nothing.
  ASSERT_TRUE(log_.Has("Credentials expired, refreshing"));
  std::vector<std::string> secrets;
  for (const auto& r : identity_.Requests()) {
    // Whole queries and bodies count as secrets too, so a log line quoting a full request is
    // caught. Empty ones are left out because an empty string is found in any text and would fail
    // the search.
    if (!r.query.empty()) secrets.push_back(r.query);
    if (!r.body.empty()) secrets.push_back(r.body);
    for (const auto& [k, v] : r.params) {
      if (k == "code" || k == "code_verifier" || k == "refresh_token" || k == "state" ||
          k == "code_challenge" || k == "id_token_hint")
        secrets.push_back(v);
    }
  }
  secrets.push_back(set->accessToken);
  secrets.push_back(*set->refreshToken);
  secrets.push_back(renewed.get()->accessToken);
  secrets.push_back(renewed.get()->idToken);
  // Guards against a search over too little. Four values come from the token sets just above, so
  // more than eight means that at least five were collected from recorded requests.
  ASSERT_GT(secrets.size(), 8u);
  for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // Catches a logged code parameter even where its value is written differently from the recorded
  // one.
  EXPECT_EQ(text.find("code="), std::string::npos);
}

// Three reads start before the loop is run, so they overlap: the first begins the renewal and the
// others must join it. A second request with the same refresh token could be refused by a server
// that rotates them.
TEST_F(SignInTest, ExpiredSetIsRenewedOnceForOverlappingReadsAndWrittenBack) {
  const TokenSet old = storeIssued(Clock::now() - std::chrono::minutes(1));
  identity_.SetRotateRefreshTokens(false);  // the answer carries no refresh token
  auto service = makeService();
  // Taken before the first read, so it is never later than the moment the request is sent.
  const auto before = Clock::now();
  auto a = service->getCredentials();
  auto b = service->getCredentials();
  auto c = service->getCredentials();
  ASSERT_TRUE(await(a) && await(b) && await(c));
  ASSERT_TRUE(a.get() && b.get() && c.get());
  EXPECT_EQ(identity_.TokenRequests(), 1);
  EXPECT_EQ(a.get()->accessToken, identity_.LastAccessToken());
  EXPECT_EQ(b.get(), a.get());

  const auto form = identity_.Requests("/token")[0].params;
  // The comparison covers order and count as well as values, so an added field would fail it.
  EXPECT_EQ(form, (Params{{"grant_type", "refresh_token"}, {"refresh_token", *old.refreshToken},
                          {"scope", "openid email"}, {"client_id", "velmora_app"}}));
  auto set = stored();
  ASSERT_TRUE(set);
  EXPECT_EQ(set->refreshToken, old.refreshToken);  // kept: none came back
  EXPECT_EQ(set->accessToken, a.get()->accessToken);
  // expires_in 300: 290 s after the request was sent.
  ASSERT_TRUE(set->expiration);
  // The cast drops fractions: a request sent 0.4 s after the start gives 290.4 s, counted as 290.
  // The bounds leave one second on either side for timing.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(*set->expiration - before);
  EXPECT_GE(left.count(), 289);
  EXPECT_LE(left.count(), 291);
}

// Separates failures that may pass from refusals that are final. A server error or an unacceptable
// answer must leave the record for a later try, while a 400 or 401 refusal removes it and reads as
// nobody signed in.
TEST_F(SignInTest, RenewalFailuresKeepOrDropTheSetByTheirCause) {
  struct Case {
    const char* what;
    test::ScriptedTokenReply reply;
    // True: the read fails with CredentialsUnavailable and the record stays. False: the read
    // succeeds with no credentials and the record is gone.
    bool kept;
  };
  const std::vector<Case> cases = {
      {"server error", {503, R"({"error":"temporarily_unavailable"})"}, true},
      {"malformed answer", {200, "{not json"}, true},
      {"missing access token", {200, R"({"token_type":"bearer"})"}, true},
      {"an identity token of another issuer",
       {200, nlohmann::json{{"access_token", "a2"},
                            {"token_type", "Bearer"},
                            {"expires_in", 300},
                            {"id_token", test::FakeIdentity::MakeIdToken({{"sub", "user-1"},
                                                                          {"iss", "https://elsewhere.test/realms/velmora"},
                                                                          {"aud", "velmora_app"},
                                                                          {"exp", 4102444800}})}}
                 .dump()},
       true},
      {"refused grant", {400, R"({"error":"invalid_grant"})"}, false},
      {"unauthorised", {401, R"({"error":"invalid_client"})"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own expired set, since a refused one deletes the record. The new service
    // below likewise keeps a held set from carrying over.
    storeIssued(Clock::now() - std::chrono::seconds(5));
    identity_.ScriptToken(c.reply);
    auto service = makeService();
    auto read = service->getCredentials();
    ASSERT_TRUE(await(read));
    if (c.kept) {
      ASSERT_TRUE(read.failed());
      // Reading a failed task throws its error each time, so it can be read again below to inspect
      // the exception's fields.
      EXPECT_THROW(read.get(), CredentialsUnavailable);
      try {
        read.get();
      } catch (const CredentialsUnavailable& e) {
        // The access token has expired, but the set still has its identity token, from which the
        // user can be named.
        EXPECT_EQ(e.profile->sub, "user-1");
      }
      EXPECT_TRUE(stored().has_value());
    } else {
      ASSERT_FALSE(read.failed());
      EXPECT_FALSE(read.get().has_value());
      EXPECT_FALSE(stored().has_value());
      EXPECT_TRUE(log_.Contains("Cannot refresh credentials: "));
    }
  }
  // A passing failure, then the service answers again: the same set renews.
  storeIssued(Clock::now() - std::chrono::seconds(5));
  identity_.ScriptToken({503, "{}"});
  auto service = makeService();
  auto first = service->getCredentials();
  ASSERT_TRUE(await(first));
  EXPECT_TRUE(first.failed());
  // The same instance is asked again, so a finished renewal must not linger for later readers to
  // join: this read has to send a request of its own.
  auto second = service->getCredentials();
  ASSERT_TRUE(await(second));
  ASSERT_FALSE(second.failed());
  EXPECT_TRUE(second.get().has_value());
}

// Covers records that can be read from the store but give no credentials. None of them makes the
// read fail; they differ in whether the record is deleted and in what is logged.
TEST_F(SignInTest, UnusableStoredSetsAreDroppedOrRefused) {
  struct Case {
    const char* what;
    std::function<std::string()> record;
    bool deleted;  // unusable for good: the record goes
    const char* log;
  };
  // Builds a function that writes a record later. The claims and the flag are captured by value
  // because that function outlives this call; without the flag the set has no expiry at all.
  auto withClaims = [this](nlohmann::json claims, bool expiry) {
    return [this, claims, expiry] {
      TokenSet set{"a", "r", test::FakeIdentity::MakeIdToken(claims), identity_.token_endpoint(), {},
                   std::nullopt};
      if (expiry) set.expiration = Clock::now() + std::chrono::hours(1);
      return WriteCredentialsRecord(set);
    };
  };
  const std::vector<Case> cases = {
      {"not JSON", [] { return std::string("garbage"); }, false, "Reading credentials from secure storage failed"},
      {"no access token", [] { return std::string(R"({"idToken":null})"); }, false,
       "Reading credentials from secure storage failed"},
      {"no expiry", withClaims({{"sub", "u"}}, false), true, "unusable"},
      {"sub a number", withClaims({{"sub", 7}}, true), true, "unusable"},
      {"name a list", withClaims({{"sub", "u"}, {"name", {1}}}, true), true, "unusable"},
      {"no id token", [] { return std::string(R"({"accessToken":"a","idToken":null,"expiration":null})"); },
       false, "Id token null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written straight to the storage, so that text which is no valid record can get in.
    ASSERT_EQ(storage_->write(kCredentialsKey, c.record()), std::nullopt);
    auto service = makeService();
    auto read = service->getCredentials();
    ASSERT_TRUE(await(read));
    ASSERT_FALSE(read.failed());
    EXPECT_FALSE(read.get().has_value());
    // The raw value is consulted as well, because a record that cannot be parsed may still be
    // there. For "garbage", deleted is false, so something must remain.
    EXPECT_EQ(stored().has_value() || storage_->read(kCredentialsKey).value.has_value(), !c.deleted);
    EXPECT_TRUE(log_.Contains(c.log));
  }
  // A non-text e-mail is not kept, so it does not matter; no name is fine.
  ASSERT_EQ(storage_->write(kCredentialsKey, withClaims({{"sub", "u"}, {"email", 5}}, true)()), std::nullopt);
  auto service = makeService();
  auto read = service->getCredentials();
  ASSERT_TRUE(await(read));
  ASSERT_TRUE(read.get().has_value());
  // A missing name stays empty in the profile; it is not replaced by the subject or the e-mail.
  EXPECT_EQ(read.get()->profile, (UserProfile{"u", std::nullopt}));
}

// Sends wrong returns to the open port one after another, then the right one, to show that a stray
// request can neither complete nor cancel the attempt.
TEST_F(SignInTest, OnlyAReturnWithTheAttemptsStateEndsTheWait) {
  auto service = makeService();
  std::string authorizationUrl;
  // The handler only notes the address, so nothing comes back until the test sends it.
  launcher_->setHandler([&](const std::string& url) { authorizationUrl = url; });
  auto login = service->login();
  ASSERT_TRUE(runTicking([&] { return service->listeningPort() > 0; }));
  const int port = service->listeningPort();
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // A UUID: its text needs no decoding.
  const size_t at = authorizationUrl.find("&state=");
  ASSERT_NE(at, std::string::npos);
  // The 7 skips the text "&state=", and 36 is the length of a UUID.
  const std::string state = authorizationUrl.substr(at + 7, 36);
  ASSERT_EQ(state.size(), 36u);
  // Whatever else reaches the port is answered and the attempt goes on.
  const std::vector<std::string> strays = {
      "/favicon.ico",
      "/callback?code=x",                                        // no state
      "/callback?error=x",                                       // a cancel without the state
      "/callback?error=access_denied&state=00000000-0000-4000-8000-000000000000",
      "/callback?code=x&state=00000000-0000-4000-8000-000000000000",
      "/callback?code=x&state=" + state.substr(0, 35),
  };
  // The last stray has 35 of the state's 36 characters, so a comparison by prefix would wrongly
  // let it in.
  for (const auto& path : strays) {
    SCOPED_TRACE(path);
    EXPECT_EQ(browser_.Visit(origin + path), 404);
    // Lets anything the request posted to the loop run first; otherwise an attempt that had
    // wrongly ended could still look as if it were waiting.
    executor_.runUntilIdle();
    EXPECT_FALSE(login.done());
  }
  EXPECT_EQ(identity_.TokenRequests(), 0);
  EXPECT_TRUE(log_.Contains("Unknown code path: "));
  EXPECT_TRUE(log_.Contains("Ignored a return without this attempt's state"));
  // Then the real return.
  browser_.Visit(authorizationUrl);
  ASSERT_TRUE(await(login));
  ASSERT_TRUE(login.get().has_value());
}

// Closing the listener must not wait for a connection that a client keeps open, since the close
// happens on the interface's loop.
TEST_F(SignInTest, AnIdleKeepAliveConnectionNeitherHoldsTheInterfaceNorTheSignIn) {
  auto service = makeService();
  std::string authorizationUrl;
  launcher_->setHandler([&](const std::string& url) { authorizationUrl = url; });
  auto login = service->login();
  ASSERT_TRUE(runTicking([&] { return service->listeningPort() > 0; }));
  // A second client asks for an icon on a keep-alive connection and keeps
  // it open, as a browser does.
  httplib::Client stray("127.0.0.1", service->listeningPort());
  stray.set_keep_alive(true);
  auto icon = stray.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  // The listener declines to keep the connection although the client asked for it, so no idle
  // connection needs to be waited out.
  EXPECT_EQ(icon->get_header_value("Connection"), "close");

  browser_.Open(authorizationUrl);
  // Empty when the condition was not met in time; otherwise the longest the loop was held up,
  // which is compared with the limit below.
  const auto longest = runTicking([&] { return login.done(); });
  ASSERT_TRUE(longest);
  ASSERT_FALSE(login.failed());
  EXPECT_TRUE(login.get().has_value());
  EXPECT_LT(longest->count(), 100) << "the interface thread was held";
  EXPECT_EQ(service->listeningPort(), 0);
}

// Were another program able to bind the same port, it could receive the browser's return in place
// of the listener.
TEST_F(SignInTest, NoOtherSocketCanShareTheListenersPort) {
  // With no handler nothing comes back, so the attempt keeps waiting and the port stays open for
  // the bind below.
  launcher_->setHandler(nullptr);
  auto service = makeService();
  auto login = service->login();
  ASSERT_TRUE(runTicking([&] { return service->listeningPort() > 0; }));
  // Another process of the same user asking to share the port is refused.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  int yes = 1;
  // Linux lets sockets share a port through this option only when each of them has set it. Setting
  // it here leaves the outcome to the listener's own options.
  ASSERT_EQ(::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes)), 0);
  ASSERT_EQ(::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes)), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(service->listeningPort()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Read before the socket is closed, because a later call may overwrite errno.
  EXPECT_EQ(errno, EADDRINUSE);
  ::close(sock);
}

// Runs the service on a real bus connection whose keyring does not answer, then stops the keyring.
// The read has to stay pending and later finish without blocking the loop in either phase.
TEST_F(SignInTest, ASlowKeyringLeavesTheInterfaceResponsive) {
  SilentSecretService keyring;
  ASSERT_TRUE(keyring.running());
  const char* before = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer from getenv. None records that the variable
  // was unset, which is restored differently from an empty value.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
  platform::DisconnectSecretService();
  {
    // The app's own choice of store: the Secret Service when one answers.
    auto s = settings();
    s.storage = nullptr;
    auto service = std::make_shared<AuthServiceDesktop>(s);
    auto read = service->getCredentials();
    // The keyring holds the start-up read; the interface runs on.
    const auto held = runTicking([&] { return keyring.held_calls() > 0; });
    ASSERT_TRUE(held);
    // The store call has reached the keyring while the loop keeps running, so the wait is taking
    // place off the interface's thread.
    EXPECT_FALSE(read.done());
    // The keyring gives up: the outcome comes back to the interface.
    keyring.Stop();
    // The long limit applies to the whole wait; how long the loop may be held at a time is checked
    // separately below.
    const auto answered = runTicking([&] { return read.done(); }, std::chrono::seconds(60));
    ASSERT_TRUE(answered);
    ASSERT_FALSE(read.failed());
    // A keyring that gives up counts as no stored credentials, not as a failed read.
    EXPECT_FALSE(read.get().has_value());
    // Takes the worse of the two waits, so a hold-up in either phase fails the test.
    EXPECT_LT(std::max(*held, *answered).count(), 100) << "the interface thread was held";
  }
  // The block above has released the service by now, so the bus address is changed back after its
  // use.
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  platform::DisconnectSecretService();
}

TEST_F(SignInTest, FailedReturnsEndTheAttemptWithoutTokens) {
  struct Case {
    const char* what;
    std::function<void()> script;
    const char* log;
    // A cancelled sign-in brings no code, so nothing is exchanged and the count is 0; a refused
    // exchange has been sent once.
    int tokenRequests;
  };
  const std::vector<Case> cases = {
      {"user cancelled", [this] { identity_.SetRefuseAuthorization(true); }, "Redirect uri listen failed", 0},
      {"exchange refused", [this] { identity_.ScriptToken({400, R"({"error":"invalid_grant"})"}); },
       "Handle auth response failed: the identity server answered 400 invalid_grant", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fake server is shared by the cases. Without this reset the first case's refusal would
    // carry over and the second would never reach the exchange.
    identity_.SetRefuseAuthorization(false);
    identity_.SetReturnedState(std::nullopt);
    c.script();
    // The server's count runs on across cases, so each one compares the difference.
    const int before = identity_.TokenRequests();
    auto service = makeService();
    auto login = service->login();
    ASSERT_TRUE(await(login));
    ASSERT_FALSE(login.failed());
    EXPECT_FALSE(login.get().has_value());
    EXPECT_TRUE(log_.Contains(c.log));
    EXPECT_EQ(identity_.TokenRequests() - before, c.tokenRequests);
    EXPECT_FALSE(stored().has_value());
    browser_.Join();
  }
}

// An identity token from the token endpoint is taken only when its issuer
// is that server's, it is meant for this app and it has not expired; a
// refusal is a sign-in error with its reason, and nothing is stored.
TEST_F(SignInTest, IdentityTokensOfAnotherIssuerOrClientOrPastTheirTimeAreRefused) {
  // Seconds since the Unix epoch, the unit in which a token's exp claim is written.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string issuer = identity_.base_url() + "/realms/velmora";
  struct Case {
    const char* what;
    nlohmann::json extra;  // over the user's claims
    const char* error;     // empty: signed in
  };
  // The two expiry cases bracket the allowance for clock differences: a token 30 s past its time
  // is accepted, one 3600 s past is refused.
  const std::vector<Case> cases = {
      {"another issuer", {{"iss", "https://elsewhere.test/realms/velmora"}},
       "the identity token was issued by \"https://elsewhere.test/realms/velmora\", not by"},
      {"another realm", {{"iss", identity_.base_url() + "/realms/other"}}, "the identity token was issued by"},
      {"no issuer", {{"iss", nullptr}}, "the identity token names no issuer"},
      {"another client", {{"aud", "other_app"}}, "the identity token is not meant for \"velmora_app\""},
      {"a list without the client", {{"aud", {"backend", "other_app"}}},
       "the identity token is not meant for \"velmora_app\""},
      {"expired", {{"exp", now - 3600}}, "the identity token has expired"},
      {"no expiry", {{"exp", "tomorrow"}}, "the identity token has no expiry time"},
      {"a list with the client", {{"aud", {"backend", "velmora_app"}}}, ""},
      {"a clock a little behind", {{"exp", now - 30}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    nlohmann::json claims = {{"sub", "user-1"}, {"name", "Ann Example"}, {"iss", issuer}};
    // Replaces a claim of the same name. The "no issuer" case therefore sends iss as null instead
    // of leaving the key out.
    for (const auto& [key, value] : c.extra.items()) claims[key] = value;
    identity_.SetClaims(claims);
    auto service = makeService();
    auto login = service->login();
    ASSERT_TRUE(await(login));
    ASSERT_FALSE(login.failed());
    browser_.Join();
    if (*c.error == '\0') {
      ASSERT_TRUE(login.get().has_value()) << log_.Text();
      EXPECT_EQ(login.get()->profile.sub, "user-1");
      // Signing out clears the store. Otherwise the next case's login would find usable
      // credentials and never request a new identity token.
      auto logout = service->logout();
      ASSERT_TRUE(await(logout));
      browser_.Join();
      EXPECT_FALSE(stored().has_value());
      continue;
    }
    EXPECT_FALSE(login.get().has_value());
    EXPECT_TRUE(log_.Contains(std::string("Handle auth response failed: ") + c.error)) << log_.Text();
    EXPECT_FALSE(stored().has_value());
  }
}

// A browser already signed in at the identity server comes back before the
// launch call returns: the listener must already expect it.
TEST_F(SignInTest, ABrowserThatReturnsBeforeTheLaunchReturnsIsServed) {
  // The visit completes inside the launch call, so the listener has to be open and know the
  // attempt's state before the launcher is called.
  launcher_->setHandler([this](const std::string& url) { browser_.Visit(url); });
  auto service = makeService();
  auto login = service->login();
  ASSERT_TRUE(await(login)) << "the sign-in never ended; the browser got " << browser_.last_status();
  ASSERT_FALSE(login.failed());
  ASSERT_TRUE(login.get().has_value());
  EXPECT_EQ(login.get()->profile.sub, "user-1");
  EXPECT_NE(browser_.last_page().find("Login successful"), std::string::npos);

  // The same handler serves the sign-out, so the browser already has its page when the task ends
  // and no join is needed.
  auto logout = service->logout();
  ASSERT_TRUE(await(logout));
  EXPECT_FALSE(logout.failed());
  EXPECT_EQ(browser_.last_status(), 200);
  EXPECT_NE(browser_.last_page().find("Logout successful"), std::string::npos);
}

// One listener is held at a time, so a second login takes the first one's place. The first caller
// gets a failure instead of waiting forever for a return that can no longer arrive.
TEST_F(SignInTest, ANewAttemptClosesTheWaitingOne) {
  launcher_->setHandler(nullptr);  // the browser never comes back
  auto service = makeService();
  auto first = service->login();
  ASSERT_TRUE(runTicking([&] { return service->listeningPort() > 0; }));
  // Noted now, because the service reports only the current listener's port once the second
  // attempt starts.
  const int firstPort = service->listeningPort();
  ASSERT_GT(firstPort, 0);
  auto second = service->login();
  ASSERT_TRUE(await(first));
  EXPECT_TRUE(first.failed());
  EXPECT_GT(service->listeningPort(), 0);
  // The visit gives -1 when no answer arrives. A listener still open there would have answered
  // this unknown state with 404.
  EXPECT_EQ(browser_.Visit("http://127.0.0.1:" + std::to_string(firstPort) + "/callback?code=a&state=b"), -1);
}

TEST_F(SignInTest, LogoutForgetsAtOnceAndDoesNotWaitForTheBrowser) {
  const TokenSet set = storeIssued(Clock::now() + std::chrono::hours(1));
  auto service = makeService();
  // Loads the set into memory first, so the sign-out has both a held and a stored copy to forget.
  auto read = service->getCredentials();
  ASSERT_TRUE(await(read));
  ASSERT_TRUE(read.get());
  launcher_->setHandler(nullptr);  // the browser never comes back
  auto logout = service->logout();
  ASSERT_TRUE(await(logout));
  EXPECT_FALSE(logout.failed());
  EXPECT_FALSE(storage_->read(kCredentialsKey).value.has_value());
  const std::string address = launcher_->launched().back();
  // The listener outlives the finished sign-out so that it can serve the browser's later return;
  // its port is part of the address.
  const std::string port = std::to_string(service->listeningPort());
  // The address is the browser's command line, readable by every local
  // user: it names the client and carries no token.
  EXPECT_EQ(address, identity_.base_url() +
                         "/realms/velmora/protocol/openid-connect/logout?client_id=velmora_app"
                         "&post_logout_redirect_uri=" +
                         api::PercentEncode("http://127.0.0.1:" + port + "/logout"));
  for (const std::string& token : {set.idToken.value_or(""), set.accessToken, set.refreshToken.value_or("")}) {
    // An absent token would become an empty string, which is found in any address; stopping here
    // names the real cause.
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(address.find(token), std::string::npos);
    // A token placed in a query would appear percent-encoded, so that form is searched for as
    // well.
    EXPECT_EQ(address.find(api::PercentEncode(token)), std::string::npos);
  }
  // The browser comes back later and gets the logout page.
  EXPECT_EQ(browser_.Visit(address), 200);
  EXPECT_NE(browser_.last_page().find("Logout successful"), std::string::npos);
  auto after = service->getCredentials();
  ASSERT_TRUE(await(after));
  EXPECT_FALSE(after.get().has_value());

  // Without a held token set the address is the same.
  auto fresh = std::make_shared<AuthServiceDesktop>(settings());
  auto logout2 = fresh->logout();
  ASSERT_TRUE(await(logout2));
  EXPECT_EQ(launcher_->launched().back().find("id_token_hint"), std::string::npos);
  EXPECT_NE(launcher_->launched().back().find("?client_id=velmora_app&"), std::string::npos);

  // A store that cannot delete fails the sign-out.
  storage_->failDeletes("locked");
  auto logout3 = fresh->logout();
  ASSERT_TRUE(await(logout3));
  // The record was already gone by now, so the failure shows that deletion is attempted each time
  // and its error reaches the caller. A silent one could leave a user signed in at the next start.
  EXPECT_TRUE(logout3.failed());
}

TEST(IdentitySettingsTest, PortAndScopeRules) {
  // Port 0 lets the system pick a free one. A host outside the known ones gets a fixed port, so
  // its redirect address is the same on every run.
  EXPECT_EQ(ListenPortFor("https://auth.velmora.com"), 0);
  EXPECT_EQ(ListenPortFor("http://localhost:8080"), 0);
  EXPECT_EQ(ListenPortFor("https://id.example.org"), 9298);
  EXPECT_EQ(ScopesFor(kDefaultIdentityUrl), "openid email");
  // The scope offline_access is how OpenID Connect asks for a refresh token, without which an
  // expired set could not be renewed.
  EXPECT_EQ(ScopesFor("https://tenant.auth0.com"), "openid profile email offline_access");
}

}  // namespace
}  // namespace velmora::login
