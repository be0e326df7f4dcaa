// A fake identity server for tests on 127.0.0.1 (plain HTTP): the
// authorization, token and logout endpoints of the "velmora" realm with real
// PKCE checks (the verifier must hash to the challenge), identity tokens with
// "sub", "name" and "email" claims (the token endpoint's also with "iss" of
// the realm, "aud" of the client and "exp" five minutes on, unless the
// claims set give their own), and rotating refresh tokens (each is
// accepted once); the logout returns to a loopback address only for the
// client named by "client_id" (or an "id_token_hint"), as the real server
// does. Token answers can be scripted. Thread-safe; test code only.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::test {

struct IdentityRequest {
  std::string method;
  std::string path;
  std::string query;  // raw, as sent
  std::vector<std::pair<std::string, std::string>> params;  // decoded, in order
  std::string content_type;
  std::string body;
};

// Replaces the token endpoint's answer.
struct ScriptedTokenReply {
  std::optional<int> status;   // none: answer normally after the delay
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  int times = 1;  // -1: every request
};

class FakeIdentity {
 public:
  FakeIdentity();
  ~FakeIdentity();
  FakeIdentity(const FakeIdentity&) = delete;
  FakeIdentity& operator=(const FakeIdentity&) = delete;

  bool running() const { return port_ > 0; }
  // "http://localhost:<port>" (the sign-in then lets the system pick its
  // listener's port).
  std::string base_url() const;
  std::string token_endpoint() const;

  // The user the next authorization signs in; claims are written as given.
  void SetClaims(nlohmann::json claims);
  // Seconds of "expires_in" in later answers; none leaves it out. A text
  // value is sent as a JSON string.
  void SetExpiresIn(std::optional<nlohmann::json> value);
  // Refresh answers without "refresh_token".
  void SetRotateRefreshTokens(bool rotate);
  // The authorization page sends the browser back with error=access_denied.
  void SetRefuseAuthorization(bool refuse);
  // Sends the browser back with this state instead of the one it was given.
  void SetReturnedState(std::optional<std::string> state);
  void ScriptToken(ScriptedTokenReply reply);

  // A token set as the service stores it, issued here: valid refresh
  // token, identity token of the current claims.
  struct Issued {
    std::string access_token, refresh_token, id_token;
  };
  Issued IssueTokens();

  std::vector<IdentityRequest> Requests(const std::string& path_suffix = "") const;
  int TokenRequests() const;
  std::string LastAccessToken() const;

  // A compact JWT with these claims (signature not checked by anyone).
  static std::string MakeIdToken(const nlohmann::json& claims);

 private:
  void Routes();
  std::string NewToken(const std::string& kind);

  mutable std::mutex mutex_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  int counter_ = 0;
  nlohmann::json claims_;
  std::optional<nlohmann::json> expires_in_ = 300;
  bool rotate_ = true;
  bool refuse_ = false;
  std::optional<std::string> returned_state_;
  std::vector<ScriptedTokenReply> scripts_;
  struct Grant {
    std::string challenge, redirect_uri, client_id, scope;
  };
  std::map<std::string, Grant> codes_;
  std::map<std::string, bool> refresh_tokens_;  // token -> still valid
  std::vector<IdentityRequest> requests_;
  std::string last_access_token_;
};

// The tests' "browser": a URL launcher handler that fetches the address on
// its own thread and follows redirects to the loopback callback, as a
// browser would; keeps the last page it was shown.
class TestBrowser {
 public:
  TestBrowser() = default;
  ~TestBrowser();
  // For RecordingUrlLauncher: call with each launched address.
  void Open(const std::string& url);
  // Fetches an address (following redirects) at once; answers the final
  // status.
  int Visit(const std::string& url);
  // Waits for the visits under way.
  void Join();

  int last_status() const;
  std::string last_page() const;
  std::string last_url() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  int last_status_ = 0;
  std::string last_page_;
  std::string last_url_;
};

}  // namespace velmora::test
