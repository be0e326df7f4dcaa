/*
 * Plays an OpenID Connect provider on a loopback HTTP server, together with a small browser that
 * follows its redirects. The authorization route checks the request and stores a code with its
 * PKCE challenge; the token route later redeems that code, or a refresh token, for new tokens.
 * Tests shape the answers through setters and scripted replies, and read back the requests that
 * were recorded. Handlers run on server threads while tests call in from their own, so the shared
 * state is guarded by mutex_.
 */
#include "tests/support/fake_identity/fake_identity.h"

#include <httplib.h>
#include <openssl/sha.h>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/common/loopback_http.h"

namespace velmora::test {
namespace {

// PKCE's S256 transform: the raw SHA-256 digest, not its hex form, is encoded. Its 32 bytes make
// 43 characters without padding, the length the authorization route demands.
std::string S256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return remoting::EncodeBase64Url(std::string(reinterpret_cast<char*>(digest), sizeof(digest)));
}

std::string Param(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

// The -1 for a character that is no hex digit is how Decode spots a malformed escape.
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes form encoding: "%41" gives 4 * 16 + 1 = 65, which is 'A', and '+' gives a space. A '%'
// without two hex digits after it is kept as it stands.
std::string Decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// "a=1&b=2" in order, decoded.
std::vector<std::pair<std::string, std::string>> SplitPairs(const std::string& text) {
  // Repeated keys are kept, and empty parts are skipped. Only the first '=' splits, so
  // "a=1&&b&c=d=e" gives (a, 1), (b, empty) and (c, "d=e").
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(start, end - start);
    const auto eq = part.find('=');
    if (!part.empty())
      out.emplace_back(Decode(part.substr(0, eq)), eq == std::string::npos ? "" : Decode(part.substr(eq + 1)));
    start = end + 1;
  }
  return out;
}

void OAuthError(httplib::Response& res, int status, const std::string& error) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", error}}.dump(), "application/json");
}

}  // namespace

// The claims and routes are in place before serving starts, since requests can arrive as soon as
// it does.
FakeIdentity::FakeIdentity() : server_(std::make_unique<httplib::Server>()) {
  claims_ = {{"sub", "user-1"}, {"name", "Ann Example"}, {"email", "ann@example.com"}};
  Routes();
  port_ = ServeOnLoopback(*server_, thread_);
}

// The handlers capture this, so the server has to stop before the members go away.
FakeIdentity::~FakeIdentity() { StopServing(*server_, thread_); }

std::string FakeIdentity::base_url() const { return "http://localhost:" + std::to_string(port_); }
std::string FakeIdentity::token_endpoint() const {
  return base_url() + "/realms/velmora/protocol/openid-connect/token";
}

void FakeIdentity::SetClaims(nlohmann::json claims) {
  std::lock_guard lock(mutex_);
  claims_ = std::move(claims);
}
void FakeIdentity::SetExpiresIn(std::optional<nlohmann::json> value) {
  std::lock_guard lock(mutex_);
  expires_in_ = std::move(value);
}
void FakeIdentity::SetRotateRefreshTokens(bool rotate) {
  std::lock_guard lock(mutex_);
  rotate_ = rotate;
}
void FakeIdentity::SetRefuseAuthorization(bool refuse) {
  std::lock_guard lock(mutex_);
  refuse_ = refuse;
}
void FakeIdentity::SetReturnedState(std::optional<std::string> state) {
  std::lock_guard lock(mutex_);
  returned_state_ = std::move(state);
}
// Replies are used in the order they were added, the first one until its count runs out.
void FakeIdentity::ScriptToken(ScriptedTokenReply reply) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(std::move(reply));
}

// The third part is a constant and is not computed from the claims, so the token suits only
// clients that do not verify the signature.
std::string FakeIdentity::MakeIdToken(const nlohmann::json& claims) {
  return remoting::EncodeBase64Url(R"({"alg":"RS256","typ":"JWT"})") + "." + remoting::EncodeBase64Url(claims.dump()) + ".c2ln";
}

// Reads and raises counter_ without locking, so callers must hold mutex_. The counter keeps tokens
// distinct within one instance, and the port tells apart instances running at the same time.
std::string FakeIdentity::NewToken(const std::string& kind) {
  return kind + "-" + std::to_string(++counter_) + "-" + std::to_string(port_);
}

// Hands a test a signed-in state without a browser round trip; the refresh token is registered, so
// the token route will accept it.
FakeIdentity::Issued FakeIdentity::IssueTokens() {
  std::lock_guard lock(mutex_);
  Issued issued{NewToken("access"), NewToken("refresh"), MakeIdToken(claims_)};
  refresh_tokens_[issued.refresh_token] = true;
  last_access_token_ = issued.access_token;
  return issued;
}

std::vector<IdentityRequest> FakeIdentity::Requests(const std::string& suffix) const {
  std::lock_guard lock(mutex_);
  std::vector<IdentityRequest> out;
  for (const auto& r : requests_) {
    // The size is compared first because the unsigned subtraction would wrap for a path shorter
    // than the suffix.
    if (r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0)
      out.push_back(r);
  }
  return out;
}

int FakeIdentity::TokenRequests() const { return static_cast<int>(Requests("/token").size()); }

std::string FakeIdentity::LastAccessToken() const {
  std::lock_guard lock(mutex_);
  return last_access_token_;
}

void FakeIdentity::Routes() {
  // Runs for every request before a route is chosen, so unknown paths are recorded too. Returning
  // Unhandled lets normal routing go on.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    IdentityRequest r{req.method, req.path, "", {}, req.get_header_value("Content-Type"), req.body};
    const auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.params = SplitPairs(req.method == "POST" ? req.body : r.query);
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
    return httplib::Server::HandlerResponse::Unhandled;
  });

  const std::string realm = "/realms/velmora/protocol/openid-connect";
  server_->Get(realm + "/auth", [this](const httplib::Request& req, httplib::Response& res) {
    // Held for the whole handler, which both reads the test's settings and calls NewToken.
    std::lock_guard lock(mutex_);
    const std::string redirect = Param(req, "redirect_uri");
    if (Param(req, "response_type") != "code" || Param(req, "client_id") != "velmora_app" ||
        Param(req, "code_challenge_method") != "S256" || Param(req, "code_challenge").size() != 43 ||
        redirect.rfind("http://127.0.0.1:", 0) != 0) {
      res.status = 400;
      res.set_content("bad authorization request", "text/plain");
      return;
    }
    // A state set by the test replaces the echoed one, which lets it check how a client treats a
    // mismatch.
    const std::string state = returned_state_.value_or(Param(req, "state"));
    if (refuse_) {
      res.set_redirect(redirect + "?error=access_denied&state=" + state);
      return;
    }
    const std::string code = NewToken("code");
    // The challenge and redirect address are kept because the code exchange compares both with
    // what the client sends then.
    codes_[code] = Grant{Param(req, "code_challenge"), redirect, Param(req, "client_id"), Param(req, "scope")};
    res.set_redirect(redirect + "?code=" + code + "&state=" + state + "&session_state=s1");
  });

  server_->Post(realm + "/token", [this](const httplib::Request& req, httplib::Response& res) {
    std::optional<ScriptedTokenReply> script;
    {
      // This scope releases the lock before the delay below, so a slow scripted reply does not
      // hold up other requests or the test's own calls.
      std::lock_guard lock(mutex_);
      // The body arrives after routing: complete the record made there.
      for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
        // Searching from the newest record, the first POST with no body yet is taken to be this
        // request's.
        if (it->method == "POST" && it->body.empty() && it->params.empty()) {
          it->body = req.body;
          it->params = SplitPairs(req.body);
          break;
        }
      }
      if (!scripts_.empty()) {
        script = scripts_.front();
        // A positive count goes down with each use and the script is removed at zero, so times = 2
        // serves two requests. A script whose count starts at zero or below stays in place.
        if (scripts_.front().times > 0 && --scripts_.front().times == 0) scripts_.erase(scripts_.begin());
      }
    }
    if (script && script->delay.count() > 0) std::this_thread::sleep_for(script->delay);
    // A script without a status only adds its delay; the request then gets the normal answer.
    if (script && script->status) {
      res.status = *script->status;
      res.set_content(script->body, script->content_type.c_str());
      return;
    }
    std::lock_guard lock(mutex_);
    // A prefix match, so a charset after the media type is accepted.
    if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0 ||
        Param(req, "client_id") != "velmora_app")
      return OAuthError(res, 400, "invalid_request");
    const std::string grant = Param(req, "grant_type");
    std::string refresh_token;
    if (grant == "authorization_code") {
      auto it = codes_.find(Param(req, "code"));
      if (it == codes_.end()) return OAuthError(res, 400, "invalid_grant");
      // Copied because erasing the entry invalidates the iterator. The code is gone before the
      // checks below, so a failed exchange uses it up as well.
      const Grant g = it->second;
      codes_.erase(it);  // a code is good for one exchange
      if (g.redirect_uri != Param(req, "redirect_uri") || S256(Param(req, "code_verifier")) != g.challenge)
        return OAuthError(res, 400, "invalid_grant");
      refresh_token = NewToken("refresh");
    } else if (grant == "refresh_token") {
      auto it = refresh_tokens_.find(Param(req, "refresh_token"));
      // A rotated token stays in the map as false and is refused just like an unknown one.
      if (it == refresh_tokens_.end() || !it->second) return OAuthError(res, 400, "invalid_grant");
      // Without rotation refresh_token stays empty, the answer leaves it out, and the client's
      // present token remains valid.
      if (rotate_) {
        it->second = false;
        refresh_token = NewToken("refresh");
      }
    } else {
      return OAuthError(res, 400, "unsupported_grant_type");
    }
    if (!refresh_token.empty()) refresh_tokens_[refresh_token] = true;
    nlohmann::json answer = {{"access_token", NewToken("access")}, {"token_type", "Bearer"}};
    last_access_token_ = answer["access_token"];
    // The value can be any JSON or absent, so a test can try odd lifetimes or none.
    if (expires_in_) answer["expires_in"] = *expires_in_;
    if (!refresh_token.empty()) answer["refresh_token"] = refresh_token;
    // As the real server: issued by the realm, for the client, for a while;
    // a test's claims may say otherwise.
    nlohmann::json claims = claims_;
    // Defaults are added only for missing claims, so a test can set a past "exp" or a foreign
    // "iss" and keep it. Otherwise the token expires 300 seconds from now. Claims that are not an
    // object go out unchanged.
    if (claims.is_object()) {
      if (!claims.contains("iss")) claims["iss"] = base_url() + "/realms/velmora";
      if (!claims.contains("aud")) claims["aud"] = Param(req, "client_id");
      if (!claims.contains("exp")) {
        claims["exp"] = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        300;
      }
    }
    answer["id_token"] = MakeIdToken(claims);
    answer["scope"] = "openid email";
    res.set_content(answer.dump(), "application/json; charset=utf-8");
  });

  server_->Get(realm + "/logout", [](const httplib::Request& req, httplib::Response& res) {
    const std::string back = Param(req, "post_logout_redirect_uri");
    // As the real server: a return address only for a client it knows,
    // named by its id (or by an identity token it issued).
    if (!back.empty() && Param(req, "client_id") != "velmora_app" && Param(req, "id_token_hint").empty()) {
      res.status = 400;
      res.set_content("Either the parameter 'client_id' or the parameter 'id_token_hint' is required when "
                      "'post_logout_redirect_uri' is used.",
                      "text/plain");
      return;
    }
    // Only a loopback address is redirected to; with another one, or none, the reply is a plain
    // page.
    if (back.rfind("http://127.0.0.1:", 0) == 0) {
      res.set_redirect(back);
    } else {
      res.set_content("signed out", "text/plain");
    }
  });
}

// The browser ------------------------------------------------------------------

TestBrowser::~TestBrowser() { Join(); }

// Returns at once and loads the page on its own thread, so the caller is free to serve the
// redirect that comes back to it. Call Join before reading the result.
void TestBrowser::Open(const std::string& url) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back([this, url] { Visit(url); });
}

// Follows redirects by hand for at most five requests and returns the last status, or -1 if a
// request got no reply. If the fifth reply is still a redirect, last_url_ is its target, which was
// not fetched.
int TestBrowser::Visit(const std::string& start) {
  std::string url = start;
  httplib::Result result(nullptr, httplib::Error::Unknown);
  for (int hop = 0; hop < 5; ++hop) {
    // scheme://host:port and the rest.
    const auto scheme_end = url.find("://");
    const auto path_start = url.find('/', scheme_end + 3);
    const std::string origin = url.substr(0, path_start);
    const std::string target = path_start == std::string::npos ? "/" : url.substr(path_start);
    // A new client for each hop, because a redirect may lead to another host or port.
    httplib::Client client(origin);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    result = client.Get(target);
    if (!result) break;
    if (result->status / 100 == 3 && result->has_header("Location")) {
      url = result->get_header_value("Location");
      continue;
    }
    break;
  }
  // Locked only now, so the getters never wait on the network. When visits overlap, the last to
  // finish leaves its result.
  std::lock_guard lock(mutex_);
  last_url_ = url;
  last_status_ = result ? result->status : -1;
  last_page_ = result ? result->body : std::string();
  return last_status_;
}

void TestBrowser::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // The threads are taken out under the lock but joined without it: Visit needs mutex_ to store
    // its result, so joining while holding it would deadlock.
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

int TestBrowser::last_status() const {
  std::lock_guard lock(mutex_);
  return last_status_;
}
std::string TestBrowser::last_page() const {
  std::lock_guard lock(mutex_);
  return last_page_;
}
std::string TestBrowser::last_url() const {
  std::lock_guard lock(mutex_);
  return last_url_;
}

}  // namespace velmora::test
