// A fake workspace backend for tests: the backend's REST API served on
// 127.0.0.1 (a free port, plain HTTP or HTTPS), holding workspaces, hosts,
// apps, members, invitations and session history in memory. Every request is
// recorded; any route can be scripted to answer a given status and body, or
// to answer late. Test code only.
//
// Records are kept as JSON objects in the backend's wire form; the fake does
// not use the client's models, so it checks them rather than mirrors them.
//
// Thread-safe: the server answers on its own threads while the test seeds,
// scripts and inspects it.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
struct Request;
struct Response;
}  // namespace httplib

namespace velmora::test {

struct FakeBackendState;

using Json = nlohmann::ordered_json;

struct RecordedRequest {
  std::string method;
  std::string path;                   // as sent, still percent-encoded
  std::vector<std::string> segments;  // the path's segments, decoded one by one
  std::string query;                  // raw query text as sent ("" when none)
  std::vector<std::pair<std::string, std::string>> query_params;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> Header(const std::string& name) const;  // any case
  // Values of one query key, in order.
  std::vector<std::string> QueryValues(const std::string& key) const;
};

struct ScriptedReply {
  // None: after the delay the fake answers as it normally would.
  std::optional<int> status;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};
  // How many requests this answers before it is dropped; -1: all of them.
  int times = -1;
  // Set: after the delay the answer waits for the next `ReleaseHeld()` (or
  // the server's stop), so a test sees the state while it is outstanding.
  bool held = false;
};

class FakeBackend {
 public:
  struct Options {
    // Both set: serve HTTPS with this certificate chain and key (PEM files).
    std::string cert_file;
    std::string key_file;
    // Set: a request without "Authorization: Bearer <this>" gets 401.
    std::optional<std::string> access_token;
  };

  FakeBackend();
  explicit FakeBackend(Options options);
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  // False when the server could not start (bad certificate, no port).
  bool running() const;
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>"; no trailing slash.
  std::string base_url() const;

  // Scripts the route `method` ("GET", ..., or "*" for any) and `path`
  // (decoded segments joined with '/', e.g. "/workspaces/ws-1/hosts"). The
  // newest script for a route wins.
  void Script(std::string method, std::string path, ScriptedReply reply);
  void ClearScripts();
  // Lets every reply that is held go.
  void ReleaseHeld();
  // Changes the token that requests must carry (none: no check).
  void SetAccessToken(std::optional<std::string> token);

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  size_t request_count() const;
  void ClearRequests();
  // Waits until at least `count` requests have arrived.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout);

  // Seeding. Each Add* fills a missing "id" and answers the id; the record
  // is stored as given (plus defaults such as empty "tags").
  std::string AddWorkspace(Json workspace);
  std::string AddHost(const std::string& workspace_id, Json host);
  std::string AddApp(const std::string& workspace_id, Json app);
  std::string AddMember(const std::string& workspace_id, Json member);
  std::string AddInvitation(const std::string& workspace_id, Json invitation);
  // Appends to a host's session history (kept oldest first; the history
  // endpoint answers newest first).
  std::string AddSession(const std::string& workspace_id, const std::string& host_id,
                         Json session);
  void AttachApp(const std::string& workspace_id, const std::string& host_id,
                 const std::string& app_id);
  // `rights`: the per-host rights keys (canConnect, canEdit, ...).
  void GrantAccess(const std::string& workspace_id, const std::string& host_id,
                   const std::string& member_id, Json rights);
  // The caller's permissions sent with host, app and member lists; null
  // leaves "permissions" out of those replies.
  void SetPermissions(const std::string& workspace_id, Json permissions);
  // Who the signed-in caller is ({"name", "email"}): a workspace the caller
  // creates has the caller as its owner and first member. By default the
  // fake identity server's default user.
  void SetCaller(Json caller);
  // Marks a computer online or offline, as hosting it starts or ends.
  void SetHostOnline(const std::string& workspace_id, const std::string& host_id, bool online);
  // Called with every session that a POST to /workspaces/<id>/sessions
  // creates, and the app it launches (as stored), before the session is
  // stored and answered; it may change the session (its token, say). Runs
  // under the backend's lock: it must not call the backend.
  void OnSessionCreated(std::function<void(Json& session, const Json& app)> hook);
  // Records a session's end, as the backend learns it: "finishedAt" becomes
  // now (and "resultCode" `result_code` when given). False when no
  // session has that id or it has ended already.
  bool EndSession(const std::string& workspace_id, const std::string& session_id,
                  std::optional<std::string> result_code = std::nullopt);

  // Inspection: the records as the list endpoints would answer them.
  std::optional<Json> Workspace(const std::string& workspace_id) const;
  std::vector<Json> Hosts(const std::string& workspace_id) const;
  // The id of the host whose token endpoint handed out `token` ("" when none).
  std::string HostIdForToken(const std::string& token) const;
  std::vector<Json> Apps(const std::string& workspace_id) const;
  std::vector<Json> Members(const std::string& workspace_id) const;
  std::vector<Json> Invitations(const std::string& workspace_id) const;
  std::vector<Json> Sessions(const std::string& workspace_id) const;
  std::vector<Json> Suggestions() const;

  // Page size of session history when the request gives no "limit".
  static constexpr int kDefaultSessionPage = 20;

 private:
  struct Reply {
    int status = 200;
    std::string body;  // empty: no body
  };

  void Handle(const httplib::Request& req, httplib::Response& res);
  Reply Route(const RecordedRequest& request);
  // Sleeps, waking early when the server stops.
  void Delay(std::chrono::milliseconds delay);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  uint64_t releases_ = 0;
  std::unique_ptr<FakeBackendState> state_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::pair<std::pair<std::string, std::string>, ScriptedReply>> scripts_;
  std::function<void(Json& session, const Json& app)> session_hook_;
};

// A token shaped as the backend's signed tokens: header, `claims` and
// `signature` (Base64url characters, filled with 'A' to a multiple of
// four), joined by dots. Every part decodes; nothing can verify it.
std::string FakeSignedToken(const Json& claims, const std::string& signature);

// The notice the backend publishes on a computer's topic
// "hosts/<host id>/sessions" for a session opened on it: the session
// program's standard-input form, the session's id, token and app id and,
// when the app has a command, that command as the launch target, each item
// followed by 0x1F.
std::string SessionNotice(const Json& session, const Json& app);

// Publishes `notice` on `session`'s computer topic of the TLS broker at
// localhost:<port> (mosquitto_pub, QoS 1, trusting `ca_file`), as the
// backend does; `folder` keeps the files it needs. False when it failed.
bool PublishSessionNotice(int port, const std::string& ca_file, const std::string& folder,
                          const Json& session, const std::string& notice);

// The current time as the backend writes it ("2026-03-05T14:07:09Z").
std::string BackendTimeNow();

// A test CA, a certificate for 127.0.0.1 and localhost signed by it, and a
// second CA that signed nothing, written by the openssl program into `dir`.
struct TestCertificates {
  std::string ca_file;     // the CA that signed the server certificate
  std::string other_ca_file;
  std::string cert_file;   // server certificate
  std::string key_file;    // server key
  // Signed by the same CA, but for the name "other.invalid" only.
  std::string other_host_cert_file;
  std::string other_host_key_file;
};
std::optional<TestCertificates> MakeTestCertificates(const std::string& dir);

}  // namespace velmora::test
