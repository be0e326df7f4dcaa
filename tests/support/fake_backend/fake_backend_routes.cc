// The fake backend's endpoints: statuses and bodies as the real backend
// answers them.
#include <chrono>
#include <ctime>

#include "remoting/src/remoting_impl/utils/base64url.h"
#include "tests/support/fake_backend/fake_backend.h"
#include "tests/support/fake_backend/fake_backend_state.h"

namespace velmora::test {
namespace {

using Answer = std::pair<int, Json>;  // status, body (null: none)

// Every refusal has the same body, one "errorMessage" text, so a test can tell two causes with the
// same status apart by it, such as the two 409s for a taken name and an offline computer.
Answer Error(int status, const std::string& message) {
  return {status, Json{{"errorMessage", message}}};
}
// The null body matters: Route turns it into an empty reply body, not into the text "null".
Answer NoContent() { return {204, nullptr}; }
// Without an argument this is a 200 with no body at all. An endpoint that must answer an empty
// object passes Json::object(), which goes out as "{}".
Answer Ok(Json body = nullptr) { return {200, std::move(body)}; }

// For paths that match no route. An unknown record on a known route answers 404 with a message of
// its own.
const Answer kNotFound = Error(404, "Not found");

// A host token shaped as the real backend issues it: its claims name the
// host (the background service reads "host_id").
std::string HostToken(const std::string& host_id, const std::string& unique) {
  // The claims are the same each time for one host, so `unique`, placed where the signature goes,
  // is what makes two tokens of that host differ.
  return FakeSignedToken({{"host_id", host_id}}, unique);
}

// A session token shaped as the real backend issues it, for every computer
// it lists: its claims name the session; the host asks its user, as for
// any attended session.
std::string SessionToken(const std::string& session_id, const std::string& unique) {
  return FakeSignedToken({{"attended", true}, {"session", session_id}}, unique);
}

// True for an empty string too, so callers that need a name test for "" themselves. False for a
// null body, which is what a GET or DELETE has. The contains() test has to come first, since
// reading an absent key of a const object is undefined.
bool IsText(const Json& body, const char* key) {
  return body.contains(key) && body[key].is_string();
}

// An absent or null list is accepted, as is an empty one. One unknown or non-string entry refuses
// the whole list, so callers run this before they store anything.
bool ValidRoles(const Json& body) {
  if (!body.contains("roles") || body["roles"].is_null()) return true;
  if (!body["roles"].is_array()) return false;
  for (const auto& role : body["roles"]) {
    if (role != "Contributor" && role != "MemberManager") return false;
  }
  return true;
}

// Takes from a request body only the known rights that are booleans: {"canEdit": true,
// "canDelete": "yes"} gives {"canEdit": true}. Ownership is skipped, so a request cannot hand it
// out. Callers replace the pair's whole access entry with the result, which means a right left out
// of the body is withdrawn.
Json Rights(const Json& body) {
  Json rights = Json::object();
  for (const char* key : kRightKeys) {
    if (key != std::string("isHostOwner") && body.contains(key) && body[key].is_boolean())
      rights[key] = body[key];
  }
  return rights;
}

// `except_id` is the record being renamed, which may keep its own name; a new record passes "".
// The comparison is exact, so "Desk" and "desk" can both exist.
bool NameTaken(const Records& records, const std::string& name, const std::string& except_id) {
  for (const auto& item : records.items()) {
    if (item.value("name", "") == name && item.value("id", "") != except_id) return true;
  }
  return false;
}

// Permissions are left out when the caller passes none or the workspace has them as null. They are
// set before the items because Json keeps insertion order, which puts them first in the reply.
Json List(const char* key, std::vector<Json> items, const Json* permissions = nullptr) {
  Json out = Json::object();
  if (permissions && !permissions->is_null()) out["permissions"] = *permissions;
  out[key] = Json(std::move(items));
  return out;
}

}  // namespace

// UTC in whole seconds, so two calls within one second give the same text. gmtime_r fills a local
// tm, where gmtime would share one between the server's threads. The text has 20 characters and
// fits the buffer with its terminator.
std::string BackendTimeNow() {
  const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buffer;
}

// With id "s1", token "t1", app "a1" and command "calc" the notice is s1, t1, a1 and calc, each
// followed by the separator. Without a command it ends after the third separator; no empty fourth
// item is sent. value() returns a std::string here, so adding kEnd appends a character.
std::string SessionNotice(const Json& session, const Json& app) {
  constexpr char kEnd = '\x1f';
  std::string notice = session.value("id", "") + kEnd + session.value("token", "") + kEnd +
                       session.value("appId", "") + kEnd;
  // `app` may be null or lack a text command; both count as having no command. The is_object()
  // test guards the lookups after it.
  const std::string cmd = app.is_object() && app.contains("cmd") && app["cmd"].is_string() ? app["cmd"].get<std::string>() : "";
  if (!cmd.empty()) notice += cmd + kEnd;
  return notice;
}

std::string FakeSignedToken(const Json& claims, const std::string& signature) {
  // Filled with 'A' (six zero bits) to a multiple of four characters: any
  // text of Base64url characters then decodes, with no stray bits left.
  std::string padded = signature;
  // Rounds the length up to the next multiple of four: 5 characters become (5 + 3) / 4 * 4 = 8, so
  // three 'A's are added, while 8 stay 8 and an empty signature stays empty.
  padded.resize((signature.size() + 3) / 4 * 4, 'A');
  // The header and claims are encoded here, but the signature is inserted as text and is not
  // computed from them.
  return remoting::EncodeBase64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + remoting::EncodeBase64Url(claims.dump()) + "." + padded;
}

// Builds the wire form of a host on a copy, so the stored record keeps its token. The apps are
// looked up at each call from the host/app pairs, which makes an edit to an app show in every host
// that has it.
Json FakeBackendState::HostView(const WorkspaceData& ws, const Json& host) const {
  Json view = host;
  Json apps = Json::array();
  const std::string id = host.value("id", "");
  for (const auto& [host_id, app_id] : ws.host_apps) {
    if (host_id != id) continue;
    // A pair whose app is not in the workspace is passed over.
    if (const Json* app = ws.apps.Find(app_id)) apps.push_back(*app);
  }
  // Replaces any "apps" that came with the stored record; the pairs alone decide.
  view["apps"] = std::move(apps);
  if (!view.contains("tags")) view["tags"] = Json::array();
  view.erase("token");  // only the token endpoint hands it out
  return view;
}

// The host count is worked out from the pairs at each call and overwrites a stored one. It does
// not check that the host exists, so deleting a host has to remove its pairs as well.
Json FakeBackendState::AppView(const WorkspaceData& ws, const Json& app) const {
  Json view = app;
  int count = 0;
  for (const auto& [host_id, app_id] : ws.host_apps) count += app_id == app.value("id", "");
  view["hostCount"] = count;
  return view;
}

namespace {

// One member's standing on one computer, from that pair's access entry
// alone: the rights it grants (absent ones are not granted) and whether the
// member owns the computer. An owner always holds all six rights.
void PutMemberRights(Json& view, const Json* access) {
  // Writes every key, true or false, over whatever the copied record held. With no access entry,
  // or a value that is not a boolean, the right is false.
  for (const char* key : kRightKeys) {
    view[key] = access && access->contains(key) && (*access)[key].is_boolean() && (*access)[key].get<bool>();
  }
  // Relies on "isHostOwner" being one of kRightKeys: the loop above has then made it a boolean,
  // which get<bool>() needs.
  if (view["isHostOwner"].get<bool>()) {
    for (const char* key : kRightKeys) view[key] = true;
  }
}

}  // namespace

// The member's workspace record plus the rights on this one host. The lookup uses find(), so
// asking about a pair without access creates no entry and shows all rights as false.
Json FakeBackendState::HostMemberView(const WorkspaceData& ws, const std::string& host_id,
                                        const Json& member) const {
  Json view = member;
  auto it = ws.access.find({host_id, member.value("id", "")});
  PutMemberRights(view, it != ws.access.end() ? &it->second : nullptr);
  return view;
}

Json FakeBackendState::MemberHostView(const WorkspaceData& ws, const std::string& member_id,
                                        const Json& host) const {
  // The computer's record carries the signed-in caller's rights on it; the
  // member's own come from the member's access entry.
  Json view = HostView(ws, host);
  // Access keys are always host first, then member, whichever side the request comes from.
  auto it = ws.access.find({host.value("id", ""), member_id});
  PutMemberRights(view, it != ws.access.end() ? &it->second : nullptr);
  return view;
}

// Holds the lock for the whole request, so a request sees and changes the state as one step and
// the pointers into it stay usable between lookups. Nothing called from here may take mutex_
// again, since it is not recursive.
FakeBackend::Reply FakeBackend::Route(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  FakeBackendState& st = *state_;
  const auto& seg = request.segments;
  const std::string& method = request.method;
  const size_t n = seg.size();

  // A lambda so that each check can return at once from any depth, with one place below that turns
  // the result into a Reply. Checks run in a fixed order: token, body, then route. A malformed
  // POST to an unknown path therefore answers 400, not 404.
  auto answer = [&]() -> Answer {
    // With no token set, requests need no Authorization header. Otherwise the header must match
    // exactly, "Bearer " included.
    if (st.access_token) {
      const auto auth = request.Header("Authorization");
      if (!auth || *auth != "Bearer " + *st.access_token) return Error(401, "Unauthorized");
    }
    Json body;
    const bool wants_body = method == "POST" || method == "PUT";
    // The token endpoint is the one POST that needs neither a body nor a content type. Testing n
    // first keeps the segment lookups in range.
    const bool token_post = n == 5 && seg[2] == "hosts" && seg[4] == "token";
    if (wants_body && !token_post) {
      const auto type = request.Header("Content-Type");
      // Only the start is compared, so "application/json; charset=utf-8" passes.
      if (!type || type->rfind("application/json", 0) != 0)
        return Error(415, "Expected an application/json body");
      // The last argument turns parse exceptions off; bad text gives a discarded value. Arrays and
      // bare values are refused too, so the routes below can index `body` as an object. For GET
      // and DELETE it stays null.
      body = Json::parse(request.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) return Error(400, "Invalid JSON body");
    }

    if (n == 1 && seg[0] == "suggestions") {
      if (method != "POST") return Error(405, "Method not allowed");
      if (!IsText(body, "suggestion")) return Error(400, "suggestion is required");
      st.suggestions.push_back(body);
      return Ok(Json::object());
    }
    if (n == 0 || seg[0] != "workspaces") return kNotFound;

    if (n == 1) {
      if (method == "GET") {
        std::vector<Json> list;
        for (const auto& ws : st.workspaces) list.push_back(ws.workspace);
        return Ok(List("workspaces", std::move(list)));
      }
      if (method != "POST") return Error(405, "Method not allowed");
      if (!IsText(body, "name") || body["name"] == "") return Error(400, "name is required");
      for (const auto& ws : st.workspaces) {
        if (ws.workspace.value("name", "") == body["name"]) return Error(409, "Name is taken");
      }
      // A new id, also beside workspaces seeded with ids of that form.
      std::string new_id = st.NewId("ws");
      while (st.FindWorkspace(new_id)) new_id = st.NewId("ws");
      Json workspace = {{"id", new_id}, {"name", body["name"]}};
      if (IsText(body, "iconUrl")) workspace["iconUrl"] = body["iconUrl"];
      const std::string id = workspace["id"];
      WorkspaceData data;
      data.workspace = workspace;
      // The creator owns the new workspace and is its first member.
      const std::string owner_id = st.NewId("member");
      const std::string owner_name = st.caller.value("name", "");
      data.members.Add(Json{{"id", owner_id},
                            {"name", owner_name},
                            {"email", st.caller.value("email", "")},
                            {"isOwner", true},
                            {"isMyself", true},
                            {"isPending", false},
                            {"roles", Json::array()}});
      // "memberId" must be the id of the member just added: session creation reads it from here to
      // find out who is connecting.
      data.permissions = Json{{"isOwner", true},          {"canInviteMembers", true},
                              {"canDeleteMembers", true}, {"canCreateHosts", true},
                              {"canManageApps", true},    {"workspaceId", id},
                              {"workspaceName", workspace["name"]},
                              {"memberId", owner_id},     {"memberName", owner_name}};
      st.workspaces.push_back(std::move(data));
      return Ok(Json{{"workspace", workspace}});
    }

    // Points into the stored list and is valid until the workspace is erased. Every route below
    // this line needs an existing workspace.
    WorkspaceData* ws = st.FindWorkspace(seg[1]);
    if (!ws) return Error(404, "Workspace not found");
    const std::string ws_id = seg[1];

    if (n == 2) {
      if (method == "PUT") {
        if (!IsText(body, "name") || body["name"] == "") return Error(400, "name is required");
        for (const auto& other : st.workspaces) {
          // The workspace itself is left out, so saving it with its name unchanged is no conflict.
          if (&other != ws && other.workspace.value("name", "") == body["name"])
            return Error(409, "Name is taken");
        }
        ws->workspace["name"] = body["name"];
        if (IsText(body, "iconUrl")) ws->workspace["iconUrl"] = body["iconUrl"];
        // The caller's permissions name the workspace as it now is.
        if (ws->permissions.is_object()) {
          // Only keys that are already there are updated, so permissions seeded without them keep
          // their shape.
          if (ws->permissions.contains("workspaceName")) ws->permissions["workspaceName"] = body["name"];
          if (IsText(body, "iconUrl") && ws->permissions.contains("workspaceIconUrl"))
            ws->permissions["workspaceIconUrl"] = body["iconUrl"];
        }
        return NoContent();
      }
      if (method == "DELETE") {
        // A null "subscriptionId" counts as no subscription.
        if (ws->workspace.contains("subscriptionId") && !ws->workspace["subscriptionId"].is_null())
          return Error(400, "The workspace has an active subscription");
        // Picks the workspace by its address. Its hosts, apps, members and sessions go with it,
        // and `ws` must not be used afterwards.
        std::erase_if(st.workspaces, [&](const WorkspaceData& w) { return &w == ws; });
        return Ok();
      }
      return Error(405, "Method not allowed");
    }

    // Shorter paths have all returned by now, so a third segment exists.
    const std::string& kind = seg[2];

    // Hosts ------------------------------------------------------------------
    if (kind == "hosts") {
      if (n == 3) {
        if (method == "GET") {
          std::vector<Json> list;
          for (const auto& host : ws->hosts.items()) list.push_back(st.HostView(*ws, host));
          // The workspace-wide list carries the caller's permissions; the lists of one app's or
          // one member's hosts do not.
          return Ok(List("hosts", std::move(list), &ws->permissions));
        }
        if (method != "POST") return Error(405, "Method not allowed");
        if (!IsText(body, "name") || body["name"] == "") return Error(400, "name is required");
        if (NameTaken(ws->hosts, body["name"], "")) return Error(409, "Name is taken");
        // Keeps the fields as the client sent them, except those the backend decides: apps come
        // from the pairs, the token from its own endpoint, and the id and ownership are set below.
        Json host = body;
        host.erase("apps");
        host.erase("token");
        host["id"] = st.NewId("host");
        host["isHostOwner"] = true;
        // Its creator owns it and holds every right on it.
        for (const char* right : {"canConnect", "canConnectUnattended", "canEdit", "canEditAccess", "canDeploy",
                                  "canDelete"}) {
          // A right named in the body keeps its value, so a test can create a host with
          // "canDelete" false.
          if (!host.contains(right)) host[right] = true;
        }
        if (!host.contains("tags") || !host["tags"].is_array()) host["tags"] = Json::array();
        ws->hosts.Add(host);
        return Ok(Json{{"host", st.HostView(*ws, host)}});
      }
      Json* host = ws->hosts.Find(seg[3]);
      if (!host) return Error(404, "Host not found");
      const std::string host_id = seg[3];
      if (n == 4) {
        if (method == "PUT") {
          if (!IsText(body, "name") || body["name"] == "") return Error(400, "name is required");
          if (NameTaken(ws->hosts, body["name"], host_id)) return Error(409, "Name is taken");
          (*host)["name"] = body["name"];
          // Fields that are absent keep their stored value, and other keys in the body are
          // ignored.
          if (body.contains("multiSession")) (*host)["multiSession"] = body["multiSession"];
          if (body.contains("tags")) (*host)["tags"] = body["tags"];
          return NoContent();
        }
        if (method == "DELETE") {
          // `host` is dead after this, so the clean-up goes by the copied id. A pair left behind
          // would still be counted in its app's "hostCount".
          ws->hosts.Erase(host_id);
          std::erase_if(ws->host_apps, [&](const auto& p) { return p.first == host_id; });
          std::erase_if(ws->access, [&](const auto& p) { return p.first.first == host_id; });
          return NoContent();
        }
        return Error(405, "Method not allowed");
      }
      const std::string& sub = seg[4];
      if (n == 5 && sub == "token") {
        if (method != "POST") return Error(405, "Method not allowed");
        (*host)["token"] = HostToken(host_id, st.NewId("host-token"));
        // HostView strips the token, so it is put back for this one reply. The host is answered
        // bare, not under a "host" key, and each call replaces the token stored before.
        Json bare = st.HostView(*ws, *host);
        bare["token"] = (*host)["token"];
        return Ok(bare);
      }
      if (sub == "apps") {
        if (n == 5 && method == "GET") {
          std::vector<Json> list;
          for (const auto& [h, a] : ws->host_apps) {
            if (h != host_id) continue;
            if (const Json* app = ws->apps.Find(a)) list.push_back(st.AppView(*ws, *app));
          }
          return Ok(List("apps", std::move(list)));
        }
        if (n == 5 && method == "POST") {
          // One route does two jobs: the id of a known app attaches that app, and anything else
          // creates one, which then needs a name. An unknown id is not an error by itself; the new
          // app gets a fresh id in its place.
          Json* app = IsText(body, "id") ? ws->apps.Find(body["id"]) : nullptr;
          if (!app) {
            if (!IsText(body, "name") || body["name"] == "") return Error(400, "name is required");
            Json created = body;
            created["id"] = st.NewId("app");
            if (!created.contains("tags") || !created["tags"].is_array())
              created["tags"] = Json::array();
            created.erase("hostCount");
            ws->apps.Add(created);
            // `created` is a local copy, so the stored record is looked up again for the steps
            // below.
            app = ws->apps.Find(created["id"]);
          }
          // Attach first, then build the view: a new app is answered with a "hostCount" of 1, not
          // 0.
          ws->host_apps.emplace(host_id, (*app)["id"]);
          return Ok(Json{{"app", st.AppView(*ws, *app)}});
        }
        if (n == 6 && method == "DELETE") {
          // Removes the pair alone; the app stays in the workspace. An app that exists but is not
          // on this host answers 404 as well.
          if (ws->host_apps.erase({host_id, seg[5]}) == 0) return Error(404, "App not found");
          return NoContent();
        }
        return Error(405, "Method not allowed");
      }
      if (sub == "members") {
        if (n == 5) {
          if (method != "GET") return Error(405, "Method not allowed");
          std::vector<Json> list;
          for (const auto& member : ws->members.items()) {
            // Having an access entry is what lists a member here, even one that grants nothing: a
            // PUT of {} stores an empty entry, and the member then shows with every right false.
            if (ws->access.count({host_id, member.value("id", "")}))
              list.push_back(st.HostMemberView(*ws, host_id, member));
          }
          return Ok(List("members", std::move(list)));
        }
        if (n != 6) return kNotFound;
        std::vector<std::string> ids;
        // The bulk form names its targets in the query, as in
        // members/bulk?memberIds=a&memberIds=b. The single form becomes a list of one, so both
        // share the code below.
        if (seg[5] == "bulk") {
          ids = request.QueryValues("memberIds");
          if (ids.empty()) return Error(400, "memberIds is required");
        } else {
          ids = {seg[5]};
        }
        // All ids are checked before the first change, so one unknown member leaves every entry as
        // it was.
        for (const auto& id : ids) {
          if (!ws->members.Find(id)) return Error(404, "Member not found");
        }
        if (method == "PUT") {
          for (const auto& id : ids) ws->access[{host_id, id}] = Rights(body);
          return NoContent();
        }
        if (method == "DELETE") {
          // A known member without access is no error; the answer is still 204.
          for (const auto& id : ids) ws->access.erase({host_id, id});
          return NoContent();
        }
        return Error(405, "Method not allowed");
      }
      if (n == 5 && sub == "sessions") {
        if (method != "GET") return Error(405, "Method not allowed");
        // Newest first, as a history is read.
        std::vector<Json> history;
        // Sessions are stored oldest first for the whole workspace, so walking backwards and
        // filtering by host gives this host's history with the newest in front.
        for (auto it = ws->sessions.rbegin(); it != ws->sessions.rend(); ++it) {
          if (it->value("hostId", "") == host_id) history.push_back(*it);
        }
        // The cursor is an offset into that filtered list. With 45 sessions and the default limit
        // of 20, the first page ends at 20 and answers cursor "20", the second answers "40", and
        // the third holds the last 5 and has no "nextCursor".
        size_t start = 0;
        size_t limit = kDefaultSessionPage;
        // std::stoul throws on text that is no number or is out of range; either becomes a 400
        // here.
        try {
          const auto cursor = request.QueryValues("cursor");
          if (!cursor.empty()) start = std::stoul(cursor.front());
          const auto lim = request.QueryValues("limit");
          if (!lim.empty()) limit = std::stoul(lim.front());
        } catch (const std::exception&) {
          return Error(400, "Invalid cursor or limit");
        }
        // An offset equal to the size is allowed and gives an empty last page. A limit of 0 is
        // refused, since its cursor would never move on.
        if (start > history.size() || limit == 0) return Error(400, "Invalid cursor or limit");
        const size_t end = std::min(history.size(), start + limit);
        Json page = {{"sessions", std::vector<Json>(history.begin() + start, history.begin() + end)}};
        if (end < history.size()) page["nextCursor"] = std::to_string(end);
        page["hasMore"] = end < history.size();
        return Ok(page);
      }
      return kNotFound;
    }

    // Apps -------------------------------------------------------------------
    if (kind == "apps") {
      if (n == 3) {
        // Read only: apps are created by posting to a host's apps.
        if (method != "GET") return Error(405, "Method not allowed");
        std::vector<Json> list;
        for (const auto& app : ws->apps.items()) list.push_back(st.AppView(*ws, app));
        return Ok(List("apps", std::move(list), &ws->permissions));
      }
      Json* app = ws->apps.Find(seg[3]);
      if (!app) return Error(404, "App not found");
      const std::string app_id = seg[3];
      if (n == 4) {
        if (method == "PUT") {
          if (!IsText(body, "name") || body["name"] == "") return Error(400, "name is required");
          if (NameTaken(ws->apps, body["name"], app_id)) return Error(409, "Name is taken");
          // Only these four can be edited. An "id" or "hostCount" in the body is ignored.
          for (const char* key : {"name", "cmd", "iconUrl", "tags"}) {
            if (body.contains(key)) (*app)[key] = body[key];
          }
          return NoContent();
        }
        if (method == "DELETE") {
          ws->apps.Erase(app_id);
          // `app` is dead by now, so the pairs are removed by the copied id.
          std::erase_if(ws->host_apps, [&](const auto& p) { return p.second == app_id; });
          return Ok();
        }
        return Error(405, "Method not allowed");
      }
      if (seg[4] != "hosts") return kNotFound;
      if (n == 5 && method == "GET") {
        std::vector<Json> list;
        for (const auto& host : ws->hosts.items()) {
          if (ws->host_apps.count({host.value("id", ""), app_id}))
            list.push_back(st.HostView(*ws, host));
        }
        return Ok(List("hosts", std::move(list)));
      }
      if (n == 5 && method == "POST") {
        // Unlike the same call from the host's side, this only attaches a host that exists and
        // never creates one.
        const Json* host = IsText(body, "id") ? ws->hosts.Find(body["id"]) : nullptr;
        if (!host) return Error(404, "Host not found");
        // Done before the view is built, so the answered host already lists this app.
        ws->host_apps.emplace((*host)["id"], app_id);
        return Ok(Json{{"host", st.HostView(*ws, *host)}});
      }
      if (n == 6 && method == "DELETE") {
        if (ws->host_apps.erase({seg[5], app_id}) == 0) return Error(404, "Host not found");
        return NoContent();
      }
      return Error(405, "Method not allowed");
    }

    // Members ----------------------------------------------------------------
    if (kind == "members") {
      if (n == 3) {
        if (method == "GET") {
          return Ok(List("members", ws->members.items(), &ws->permissions));
        }
        if (method != "POST") return Error(405, "Method not allowed");
        // Without an e-mail the invitation is joined through its link alone.
        if (body.contains("email") && !IsText(body, "email")) return Error(400, "email must be text");
        if (!body.contains("email")) body["email"] = "";
        if (!ValidRoles(body)) return Error(400, "Unknown role");
        for (const auto& m : ws->members.items()) {
          // Empty addresses are not compared, so several link-only invitations can be pending at
          // once.
          if (body["email"] != "" && m.value("email", "") == body["email"])
            return Error(409, "Failed to add member.");
        }
        // An invited person is a member from the start, marked pending, with the e-mail standing
        // in for the name.
        Json member = {{"id", st.NewId("member")},
                       {"name", body["email"]},
                       {"email", body["email"]},
                       {"isOwner", false},
                       {"isMyself", false},
                       {"isPending", true},
                       {"invitationGuid", st.NewId("invitation")},
                       {"roles", body.value("roles", Json::array())}};
        ws->members.Add(member);
        return Ok(Json{{"member", member}});
      }
      Json* member = ws->members.Find(seg[3]);
      if (!member) return Error(404, "Member not found");
      const std::string member_id = seg[3];
      if (n == 4) {
        if (method == "PUT") {
          if (!ValidRoles(body)) return Error(400, "Unknown role");
          // Both fields are optional here: an empty object is accepted and changes nothing.
          if (body.contains("roles")) (*member)["roles"] = body["roles"];
          if (IsText(body, "email")) (*member)["email"] = body["email"];
          return NoContent();
        }
        if (method == "DELETE") {
          ws->members.Erase(member_id);
          // Access entries refer to the member by id only, so they have to be removed separately.
          std::erase_if(ws->access, [&](const auto& p) { return p.first.second == member_id; });
          return NoContent();
        }
        return Error(405, "Method not allowed");
      }
      if (seg[4] != "hosts") return kNotFound;
      if (n == 5 && method == "GET") {
        std::vector<Json> list;
        for (const auto& host : ws->hosts.items()) {
          if (ws->access.count({host.value("id", ""), member_id}))
            list.push_back(st.MemberHostView(*ws, member_id, host));
        }
        return Ok(List("hosts", std::move(list)));
      }
      if (n == 5 && method == "POST") {
        const Json* host = IsText(body, "id") ? ws->hosts.Find(body["id"]) : nullptr;
        if (!host) return Error(404, "Host not found");
        // Replaces any earlier entry for this pair; the view built next reads the rights just
        // stored.
        ws->access[{(*host)["id"], member_id}] = Rights(body);
        return Ok(Json{{"host", st.MemberHostView(*ws, member_id, *host)}});
      }
      if (n != 6) return kNotFound;
      std::vector<std::string> ids;
      if (seg[5] == "bulk") {
        ids = request.QueryValues("hostIds");
        if (ids.empty()) return Error(400, "hostIds is required");
      } else {
        ids = {seg[5]};
      }
      // As with bulk members, every host is checked before the first entry changes.
      for (const auto& id : ids) {
        if (!ws->hosts.Find(id)) return Error(404, "Host not found");
      }
      if (method == "PUT") {
        for (const auto& id : ids) ws->access[{id, member_id}] = Rights(body);
        return NoContent();
      }
      if (method == "DELETE") {
        for (const auto& id : ids) ws->access.erase({id, member_id});
        return NoContent();
      }
      return Error(405, "Method not allowed");
    }

    // Invitations ------------------------------------------------------------
    if (kind == "invitations") {
      if (n == 3 && method == "GET") return Ok(List("invitations", ws->invitations.items()));
      if (n == 3 && method == "POST") {
        if (!ValidRoles(body)) return Error(400, "Unknown role");
        // The workspace's name is copied, so an invitation keeps the old one when the workspace is
        // renamed later.
        Json invitation = {{"id", st.NewId("invitation")},
                           {"name", body.value("name", "")},
                           {"workspaceName", ws->workspace.value("name", "")},
                           {"roles", body.value("roles", Json::array())}};
        ws->invitations.Add(invitation);
        return Ok(Json{{"invitation", invitation}});
      }
      if (n == 4 && method == "DELETE") {
        if (!ws->invitations.Erase(seg[3])) return Error(404, "Invitation not found");
        return Ok();
      }
      // Up to four segments the path is known and only the method is wrong; a longer path does not
      // exist.
      return n <= 4 ? Error(405, "Method not allowed") : kNotFound;
    }

    // Sessions ---------------------------------------------------------------
    if (kind == "sessions" && n == 3) {
      if (method != "POST") return Error(405, "Method not allowed");
      if (!IsText(body, "hostId") || !IsText(body, "appId"))
        return Error(400, "hostId and appId are required");
      const Json* host = ws->hosts.Find(body["hostId"]);
      const Json* app = ws->apps.Find(body["appId"]);
      if (!host || !app) return Error(404, "Host or app not found");
      // Nobody hosts an offline computer: no session can be made there.
      if (host->contains("online") && (*host)["online"] == false) return Error(409, "The computer is offline");
      // Made first because the token's claims have to name the session.
      const std::string id = st.NewId("session");
      // App name and icon are copies taken now, so the history keeps them when the app is edited
      // or deleted.
      Json session = {{"id", id},
                      {"appId", body["appId"]},
                      {"appName", app->value("name", "")},
                      {"hostId", body["hostId"]},
                      {"token", SessionToken(id, st.NewId("session-token"))},
                      {"createdAt", BackendTimeNow()}};
      if (IsText(*app, "iconUrl") && (*app)["iconUrl"] != "") session["appIconUrl"] = (*app)["iconUrl"];
      if (body.contains("clientOs")) session["clientOs"] = body["clientOs"];
      // The member who connects: the caller, as the workspace knows them.
      const Json& caller = ws->permissions;
      // The caller is found through the workspace's permissions, not through SetCaller's record. A
      // name in the member's own record wins over "memberName"; if the id matches no member, that
      // permission name is used and no e-mail is set.
      if (caller.is_object() && IsText(caller, "memberId")) {
        session["memberId"] = caller["memberId"];
        const Json* member = ws->members.Find(caller["memberId"]);
        if (member && IsText(*member, "name")) session["memberName"] = (*member)["name"];
        else if (IsText(caller, "memberName")) session["memberName"] = caller["memberName"];
        if (member && IsText(*member, "email") && (*member)["email"] != "") session["memberEmail"] = (*member)["email"];
      } else if (caller.is_object() && IsText(caller, "memberName")) {
        session["memberName"] = caller["memberName"];
      }
      // Comes before both the store and the reply, so a token changed by the hook is the one in
      // the history and in the answer.
      if (session_hook_) session_hook_(session, *app);
      // Appending keeps the list oldest first, which the history endpoint relies on when it walks
      // it backwards.
      ws->sessions.push_back(session);
      return Ok(Json{{"session", session}});
    }
    return kNotFound;
  };

  Reply reply;
  auto [status, body] = answer();
  reply.status = status;
  // Null leaves the reply's body empty, while an empty object is sent as "{}".
  if (!body.is_null()) reply.body = body.dump();
  return reply;
}

}  // namespace velmora::test
