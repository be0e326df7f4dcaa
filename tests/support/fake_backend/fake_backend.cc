/*
 * Serves a scriptable HTTP or HTTPS backend on loopback and lets tests seed and inspect its data.
 * Each request is split into decoded parts, recorded, matched against the scripts, and then
 * answered by a script or by the normal routing. Server threads and test threads share the state,
 * the request list, the scripts and the release counter under one mutex. One condition variable
 * serves three waits: for recorded requests, for delays and for held replies. Methods that hand
 * out data return copies, so callers need no lock.
 */
#include "tests/support/fake_backend/fake_backend.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>

#include "tests/support/common/loopback_http.h"
#include "tests/support/common/test_common.h"
#include "tests/support/fake_backend/fake_backend_state.h"

namespace velmora::test {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Decodes only when two hex digits follow: "%41" becomes 4 * 16 + 1 = 65, the letter A.
    // Anything else, such as "%zz" or a '%' at the end, stays as written.
    if (text[i] == '%' && i + 2 < text.size() &&
        HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (plus_is_space && text[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // std::tolower is undefined for negative values other than EOF, hence the unsigned char
           // parameters.
           return std::tolower(x) == std::tolower(y);
         });
}

std::string JoinSegments(const std::vector<std::string>& segments) {
  std::string path;
  // Every segment brings its own leading slash: {"a", "b"} gives "/a/b", and no segments at all
  // give "/".
  for (const auto& s : segments) path += "/" + s;
  return path.empty() ? "/" : path;
}

}  // namespace

// Records --------------------------------------------------------------------

Json* Records::Find(const std::string& id) {
  for (auto& item : items_) {
    // The contains test must come first, because operator[] on a non-const object would add a null
    // "id" to a record that has none. The result points at the stored record, so changes made
    // through it, as in SetHostOnline, alter the data itself.
    if (item.contains("id") && item["id"].is_string() && item["id"] == id) return &item;
  }
  return nullptr;
}

const Json* Records::Find(const std::string& id) const {
  return const_cast<Records*>(this)->Find(id);
}

bool Records::Erase(const std::string& id) {
  const auto before = items_.size();
  // Removes every record with this id, whereas Find stops at the first; the size before and after
  // tells whether anything went.
  std::erase_if(items_, [&](const Json& item) { return item.value("id", "") == id; });
  return items_.size() != before;
}

WorkspaceData* FakeBackendState::FindWorkspace(const std::string& id) {
  for (auto& ws : workspaces) {
    if (ws.workspace.value("id", "") == id) return &ws;
  }
  return nullptr;
}

const WorkspaceData* FakeBackendState::FindWorkspace(const std::string& id) const {
  return const_cast<FakeBackendState*>(this)->FindWorkspace(id);
}

// RecordedRequest ------------------------------------------------------------

std::optional<std::string> RecordedRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::QueryValues(const std::string& key) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : query_params) {
    // Repeated keys are kept in request order: "a=1&a=2" gives "1" and "2" for a.
    if (k == key) values.push_back(v);
  }
  return values;
}

// Server ---------------------------------------------------------------------

FakeBackend::FakeBackend() : FakeBackend(Options{}) {}

FakeBackend::FakeBackend(Options options)
    : options_(std::move(options)), state_(std::make_unique<FakeBackendState>()) {
  state_->access_token = options_.access_token;
  if (!options_.cert_file.empty() && !options_.key_file.empty()) {
    server_ = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(),
                                                   options_.key_file.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // With an unusable certificate or key no thread starts and running() stays false, so tests
  // should check it before using the address.
  if (!server_->is_valid()) return;
  // Idle keep-alive connections hold a worker each: keep them short and the
  // pool large, so that many clients (and delayed routes) do not queue.
  server_->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server_->set_keep_alive_timeout(1);
  // The server calls this from its pool threads, so several requests can be in Handle at once,
  // alongside calls from the test. All methods share the handler, and it is registered before
  // serving begins.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  port_ = ServeOnLoopback(*server_, thread_);
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    // Must be set, and the waiters woken, before the server is stopped. Joining waits for the
    // handlers still at work, so a long delay would hold up the destructor and a reply held
    // without a release would block it for good.
    stopping_ = true;
  }
  cv_.notify_all();
  StopServing(*server_, thread_);
}

bool FakeBackend::running() const { return port_ > 0 && server_ && server_->is_running(); }

std::string FakeBackend::base_url() const {
  // The same condition picks the server type in the constructor, so the scheme matches what is
  // being served.
  const bool tls = !options_.cert_file.empty() && !options_.key_file.empty();
  return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeBackend::Delay(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return;
  std::unique_lock lock(mutex_);
  // The mutex is released during the wait, so other requests go on. Notifications meant for other
  // waiters only re-check stopping_ and do not shorten the delay.
  cv_.wait_for(lock, delay, [this] { return stopping_; });
}

void FakeBackend::Handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request;
  request.method = req.method;
  const std::string& target = req.target;
  const auto qpos = target.find('?');
  // The path is stored still encoded; only the segments are decoded. Without a '?' the position is
  // npos and the whole target is taken.
  request.path = target.substr(0, qpos);
  if (qpos != std::string::npos) request.query = target.substr(qpos + 1);
  // Segments are decoded one by one, so an encoded slash stays inside its id.
  size_t start = 1;
  // "/a%2Fb/c" gives "a/b" and "c". A trailing slash adds an empty last segment, so "/a/" gives
  // "a" and "", while "/" alone gives none.
  while (start <= request.path.size() && request.path.size() > 1) {
    const auto slash = request.path.find('/', start);
    const auto end = slash == std::string::npos ? request.path.size() : slash;
    request.segments.push_back(PercentDecode(request.path.substr(start, end - start), false));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!request.query.empty()) {
    size_t pos = 0;
    while (pos <= request.query.size()) {
      const auto amp = request.query.find('&', pos);
      const std::string pair =
          request.query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
      const auto eq = pair.find('=');
      // Pairs are split before decoding, so an encoded '&' or '=' stays inside its value.
      // "a=1+2&b" gives a with "1 2" and b with an empty value.
      request.query_params.emplace_back(
          PercentDecode(pair.substr(0, eq), true),
          eq == std::string::npos ? std::string() : PercentDecode(pair.substr(eq + 1), true));
      if (amp == std::string::npos) break;
      pos = amp + 1;
    }
  }
  for (const auto& [key, value] : req.headers) {
    // httplib adds these connection details to the header list itself; the client did not send
    // them.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT")
      continue;
    request.headers.emplace_back(key, value);
  }
  request.body = req.body;

  std::optional<ScriptedReply> script;
  // Scripts are compared with the decoded path: one for "/hosts/a b" matches a request for
  // "/hosts/a%20b". The query takes no part in the match.
  const std::string route = JoinSegments(request.segments);
  // A held reply waits for a release after its request was recorded.
  uint64_t releases_seen = 0;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    // Read under the same lock that records the request. A test that sees the request and then
    // calls ReleaseHeld is therefore sure to move the counter past this value, even if this thread
    // has not begun to wait.
    releases_seen = releases_;
    // Goes from newest to oldest, so a later script overrides an earlier one for the same route.
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
      const auto& [key, reply] = *it;
      if ((key.first == "*" || key.first == request.method) && key.second == route) {
        script = reply;
        // A positive count drops by one per match and the script goes when it reaches zero; a
        // count that starts at zero stays until cleared. The reply was copied above, and the loop
        // ends at once, because erasing invalidates the iterator. std::next(it).base() is the
        // forward iterator to the same element.
        if (it->second.times > 0 && --it->second.times == 0) scripts_.erase(std::next(it).base());
        break;
      }
    }
  }
  // Wakes WaitForRequests before any delay or hold, so a test can act while the reply is still
  // pending.
  cv_.notify_all();

  if (script) {
    Delay(script->delay);
    if (script->held) {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stopping_ || releases_ != releases_seen; });
    }
    // A script without a status only delays or holds the request, and the normal route answers it
    // afterwards.
    if (script->status) {
      res.status = *script->status;
      if (!script->body.empty()) res.set_content(script->body, script->content_type.c_str());
      return;
    }
  }
  // Routing starts only after the wait, so it works on the data as it stands then, including what
  // a test changed meanwhile.
  Reply reply = Route(request);
  res.status = reply.status;
  if (!reply.body.empty()) res.set_content(reply.body, "application/json");
}

void FakeBackend::ReleaseHeld() {
  {
    std::lock_guard lock(mutex_);
    // A counter rather than a flag lets one call free all replies held so far without affecting
    // later ones. A request that saw 0 goes on when this becomes 1; one arriving afterwards sees 1
    // and waits for the next release.
    ++releases_;
  }
  cv_.notify_all();
}

void FakeBackend::Script(std::string method, std::string path, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  scripts_.push_back({{std::move(method), std::move(path)}, std::move(reply)});
}

void FakeBackend::ClearScripts() {
  std::lock_guard lock(mutex_);
  scripts_.clear();
}

void FakeBackend::SetAccessToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  state_->access_token = std::move(token);
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<RecordedRequest> FakeBackend::last_request() const {
  std::lock_guard lock(mutex_);
  if (requests_.empty()) return std::nullopt;
  return requests_.back();
}

size_t FakeBackend::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeBackend::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

bool FakeBackend::WaitForRequests(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The count covers everything since the last ClearRequests, including requests that arrived
  // before this call.
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Seeding and inspection -----------------------------------------------------

std::string FakeBackend::AddWorkspace(Json workspace) {
  std::lock_guard lock(mutex_);
  if (!workspace.contains("id")) workspace["id"] = state_->NewId("ws");
  // The id is copied out before the object is moved into data; for the same reason the name below
  // is read from data.workspace. By default the caller gets every right, which SetPermissions can
  // replace.
  const std::string id = workspace["id"];
  WorkspaceData data;
  data.workspace = std::move(workspace);
  data.permissions = Json{{"isOwner", true},          {"canInviteMembers", true},
                          {"canDeleteMembers", true}, {"canCreateHosts", true},
                          {"canManageApps", true},    {"workspaceId", id},
                          {"workspaceName", data.workspace.value("name", "")}};
  state_->workspaces.push_back(std::move(data));
  return id;
}

namespace {

template <class Fn>
auto WithWorkspace(FakeBackendState& state, const std::string& id, Fn fn) {
  WorkspaceData* ws = state.FindWorkspace(id);
  // Seeding into an unknown workspace throws, so a mistake in a test's setup shows at once. The
  // callers hold the mutex, since the function runs directly on shared state.
  if (!ws) throw std::invalid_argument("fake backend: no workspace " + id);
  return fn(*ws);
}

std::string AddRecord(FakeBackendState& state, Records& records, const char* prefix, Json record) {
  if (!record.contains("id")) record["id"] = state.NewId(prefix);
  // Taken before the record is moved away. An id given by the test is kept, and a new one is made
  // only when there is none.
  const std::string id = record["id"];
  records.Add(std::move(record));
  return id;
}

}  // namespace

std::string FakeBackend::AddHost(const std::string& workspace_id, Json host) {
  std::lock_guard lock(mutex_);
  if (!host.contains("tags")) host["tags"] = Json::array();
  return WithWorkspace(*state_, workspace_id, [&](WorkspaceData& ws) {
    return AddRecord(*state_, ws.hosts, "host", std::move(host));
  });
}

void FakeBackend::SetHostOnline(const std::string& workspace_id, const std::string& host_id, bool online) {
  std::lock_guard lock(mutex_);
  // An unknown workspace or host is ignored here, unlike in the Add methods, which throw.
  if (WorkspaceData* ws = state_->FindWorkspace(workspace_id)) {
    if (Json* host = ws->hosts.Find(host_id)) (*host)["online"] = online;
  }
}

std::string FakeBackend::AddApp(const std::string& workspace_id, Json app) {
  std::lock_guard lock(mutex_);
  if (!app.contains("tags")) app["tags"] = Json::array();
  return WithWorkspace(*state_, workspace_id, [&](WorkspaceData& ws) {
    return AddRecord(*state_, ws.apps, "app", std::move(app));
  });
}

std::string FakeBackend::AddMember(const std::string& workspace_id, Json member) {
  std::lock_guard lock(mutex_);
  if (!member.contains("roles")) member["roles"] = Json::array();
  return WithWorkspace(*state_, workspace_id, [&](WorkspaceData& ws) {
    return AddRecord(*state_, ws.members, "member", std::move(member));
  });
}

std::string FakeBackend::AddInvitation(const std::string& workspace_id, Json invitation) {
  std::lock_guard lock(mutex_);
  return WithWorkspace(*state_, workspace_id, [&](WorkspaceData& ws) {
    return AddRecord(*state_, ws.invitations, "invitation", std::move(invitation));
  });
}

std::string FakeBackend::AddSession(const std::string& workspace_id, const std::string& host_id,
                                    Json session) {
  std::lock_guard lock(mutex_);
  return WithWorkspace(*state_, workspace_id, [&](WorkspaceData& ws) {
    if (!session.contains("id")) session["id"] = state_->NewId("session");
    // The host_id argument replaces any hostId already in the session.
    session["hostId"] = host_id;
    const std::string id = session["id"];
    ws.sessions.push_back(std::move(session));
    return id;
  });
}

void FakeBackend::AttachApp(const std::string& workspace_id, const std::string& host_id,
                            const std::string& app_id) {
  std::lock_guard lock(mutex_);
  WithWorkspace(*state_, workspace_id,
                [&](WorkspaceData& ws) { ws.host_apps.emplace(host_id, app_id); });
}

void FakeBackend::GrantAccess(const std::string& workspace_id, const std::string& host_id,
                              const std::string& member_id, Json rights) {
  std::lock_guard lock(mutex_);
  // Rights are keyed by host and member together, so a second grant for the same pair replaces the
  // first.
  WithWorkspace(*state_, workspace_id,
                [&](WorkspaceData& ws) { ws.access[{host_id, member_id}] = std::move(rights); });
}

void FakeBackend::SetPermissions(const std::string& workspace_id, Json permissions) {
  std::lock_guard lock(mutex_);
  WithWorkspace(*state_, workspace_id,
                [&](WorkspaceData& ws) { ws.permissions = std::move(permissions); });
}

void FakeBackend::SetCaller(Json caller) {
  std::lock_guard lock(mutex_);
  state_->caller = std::move(caller);
}

void FakeBackend::OnSessionCreated(std::function<void(Json& session, const Json& app)> hook) {
  std::lock_guard lock(mutex_);
  session_hook_ = std::move(hook);
}

bool FakeBackend::EndSession(const std::string& workspace_id, const std::string& session_id,
                             std::optional<std::string> result_code) {
  std::lock_guard lock(mutex_);
  WorkspaceData* ws = state_->FindWorkspace(workspace_id);
  if (!ws) return false;
  for (Json& session : ws->sessions) {
    // A finished session is passed over, so ending it again returns false and keeps its first
    // finish time and result.
    if (session.value("id", "") != session_id || session.contains("finishedAt")) continue;
    session["finishedAt"] = BackendTimeNow();
    if (result_code) session["resultCode"] = *result_code;
    return true;
  }
  return false;
}

std::optional<Json> FakeBackend::Workspace(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const WorkspaceData* ws = state_->FindWorkspace(workspace_id);
  if (!ws) return std::nullopt;
  return ws->workspace;
}

std::vector<Json> FakeBackend::Hosts(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  if (const WorkspaceData* ws = state_->FindWorkspace(workspace_id)) {
    // Hosts, like apps, are returned through a view built from the workspace, while members,
    // invitations and sessions are returned as stored.
    for (const auto& host : ws->hosts.items()) out.push_back(state_->HostView(*ws, host));
  }
  return out;
}

std::string FakeBackend::HostIdForToken(const std::string& token) const {
  std::lock_guard lock(mutex_);
  for (const auto& ws : state_->workspaces) {
    for (const auto& host : ws.hosts.items()) {
      // The empty token is ruled out because a host without a token reads as "" and would
      // otherwise match it.
      if (!token.empty() && host.value("token", "") == token) return host.value("id", "");
    }
  }
  return {};
}

std::vector<Json> FakeBackend::Apps(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  std::vector<Json> out;
  if (const WorkspaceData* ws = state_->FindWorkspace(workspace_id)) {
    for (const auto& app : ws->apps.items()) out.push_back(state_->AppView(*ws, app));
  }
  return out;
}

std::vector<Json> FakeBackend::Members(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const WorkspaceData* ws = state_->FindWorkspace(workspace_id);
  // An unknown workspace gives an empty list, which looks the same as a workspace without members.
  return ws ? ws->members.items() : std::vector<Json>{};
}

std::vector<Json> FakeBackend::Invitations(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const WorkspaceData* ws = state_->FindWorkspace(workspace_id);
  return ws ? ws->invitations.items() : std::vector<Json>{};
}

std::vector<Json> FakeBackend::Sessions(const std::string& workspace_id) const {
  std::lock_guard lock(mutex_);
  const WorkspaceData* ws = state_->FindWorkspace(workspace_id);
  return ws ? ws->sessions : std::vector<Json>{};
}

std::vector<Json> FakeBackend::Suggestions() const {
  std::lock_guard lock(mutex_);
  return state_->suggestions;
}

bool PublishSessionNotice(int port, const std::string& ca_file, const std::string& folder,
                          const Json& session, const std::string& notice) {
  const std::string name = folder + "/notice-" + session.value("id", "");
  // The notice goes through a file because it may hold zero bytes, which a command-line argument
  // cannot carry.
  WriteFile(name + ".bin", notice);
  // With QoS 1, mosquitto_pub waits for the broker's acknowledgement before it exits. The values
  // follow the field order of Subprocess::Options, so reordering those fields would change their
  // meaning here.
  Subprocess pub({{"mosquitto_pub", "-h", "localhost", "-p", std::to_string(port), "--cafile", ca_file, "-q", "1",
                   "-t", "hosts/" + session.value("hostId", "") + "/sessions", "-f", name + ".bin"},
                  {}, name + ".out", name + ".err", "", false});
  // A time-out gives an empty optional, which is not equal to 0, so it counts as failure just like
  // an error status.
  return pub.Wait(std::chrono::seconds(20)) == 0;
}

}  // namespace velmora::test
