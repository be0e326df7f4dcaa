/*
 * Converts the backend's envelopes between JSON and C++ structs and hashes them. Reading runs each
 * field through one FieldReader, which gathers failures while the struct is being filled; the
 * struct is returned only if the reader is still ok at the end. Writing builds the object in a
 * fixed key order, leaving out absent optional fields but writing lists even when empty. Envelopes
 * that carry members or invitations return a Result when written, because a role without a wire
 * value can turn up inside them. The update requests have no reader here, as they are only sent.
 */
#include "common_code/src/api/models/envelopes.h"

#include "common_code/src/api/models/json_fields.h"

namespace velmora::api {

using detail::FieldReader;
using detail::putOptional;
using detail::recordArray;
using detail::recordArrayChecked;

namespace {

// Serves records whose toJson cannot fail. An absent record leaves the key out altogether instead
// of writing null, so an empty WorkspaceResponse is written as {}.
template <class T>
void putRecord(Json& out, const char* key, const std::optional<T>& record) {
  if (record) out[key] = record->toJson();
}

// For records whose writing can fail.
template <class T>
bool putRecordChecked(Json& out, const char* key, const std::optional<T>& record,
                      std::string& error) {
  // An absent record counts as success with nothing written, so callers need to handle false only
  // as a real failure.
  if (!record) return true;
  auto written = record->toJson();
  if (!written.ok()) {
    // The key goes in front here and the caller adds the envelope's name. An unwritable first role
    // in a MemberResponse thus ends up as "MemberResponse.member: Member.roles[0]" and so on,
    // which leads from the outside in to the bad value.
    error = std::string(key) + ": " + written.error();
    return false;
  }
  // Reached only after a successful write, so a failure never leaves a half-written key in out.
  out[key] = std::move(written).value();
  return true;
}

}  // namespace

// Single-record replies ---------------------------------------------------

Result<WorkspaceResponse> WorkspaceResponse::fromJson(const Json& json) {
  // The name given to the reader starts the path of its error messages, as in
  // "WorkspaceResponse.workspace: expected an object". Keep it equal to the type name, which the
  // round-trip tests expect.
  FieldReader r(json, "WorkspaceResponse");
  WorkspaceResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .workspace = r.optionalRecord<Workspace>("workspace"),
  };
  // The field reads return plain values, not Results, so a failure shows up only in the reader.
  // This check must come after the last read and before v is handed out; without it, a partly read
  // envelope would pass as a good one.
  if (!r.ok()) return r.error();
  return v;
}

Json WorkspaceResponse::toJson() const {
  Json out = Json::object();
  // Keys appear in the order they are put, whatever order they arrived in. A reply received with
  // workspace first is written with errorMessage first.
  putOptional(out, "errorMessage", errorMessage);
  putRecord(out, "workspace", workspace);
  return out;
}

std::size_t WorkspaceResponse::hashCode() const {
  // The type name is hashed along with the fields, so two envelope types with equal contents, such
  // as an empty host list and an empty app list, get different hashes.
  return hashing::record("WorkspaceResponse", errorMessage, workspace);
}

Result<HostResponse> HostResponse::fromJson(const Json& json) {
  FieldReader r(json, "HostResponse");
  HostResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .host = r.optionalRecord<Host>("host"),
  };
  // One bad field fails the whole reply: an errorMessage of 404 is an error even if host reads
  // well.
  if (!r.ok()) return r.error();
  return v;
}

Json HostResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  // The host's own lists are filled in on the way through. A host read without apps or tags is
  // written with both as empty arrays, so output can hold more keys than the input did.
  putRecord(out, "host", host);
  return out;
}

std::size_t HostResponse::hashCode() const {
  return hashing::record("HostResponse", errorMessage, host);
}

Result<AppResponse> AppResponse::fromJson(const Json& json) {
  FieldReader r(json, "AppResponse");
  AppResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .app = r.optionalRecord<App>("app"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json AppResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  putRecord(out, "app", app);
  return out;
}

std::size_t AppResponse::hashCode() const {
  return hashing::record("AppResponse", errorMessage, app);
}

Result<MemberResponse> MemberResponse::fromJson(const Json& json) {
  FieldReader r(json, "MemberResponse");
  MemberResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .member = r.optionalRecord<Member>("member"),
  };
  if (!r.ok()) return r.error();
  return v;
}

// Returns a Result because a member's roles may include swaggerGeneratedUnknown. Reading accepts
// an unfamiliar role, so a reply can be read successfully and still be impossible to write back.
Result<Json> MemberResponse::toJson() const {
  Json out = Json::object();
  std::string error;
  putOptional(out, "errorMessage", errorMessage);
  // The dot joins the type name to the key that putRecordChecked has already placed in front of
  // the message. The partly built out is dropped.
  if (!putRecordChecked(out, "member", member, error)) return JsonError{"MemberResponse." + error};
  return out;
}

std::size_t MemberResponse::hashCode() const {
  return hashing::record("MemberResponse", errorMessage, member);
}

Result<InvitationResponse> InvitationResponse::fromJson(const Json& json) {
  FieldReader r(json, "InvitationResponse");
  InvitationResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .invitation = r.optionalRecord<Invitation>("invitation"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Result<Json> InvitationResponse::toJson() const {
  Json out = Json::object();
  std::string error;
  putOptional(out, "errorMessage", errorMessage);
  // Invitations carry roles as members do, so they need the checked form too.
  if (!putRecordChecked(out, "invitation", invitation, error)) {
    return JsonError{"InvitationResponse." + error};
  }
  return out;
}

std::size_t InvitationResponse::hashCode() const {
  return hashing::record("InvitationResponse", errorMessage, invitation);
}

Result<SessionResponse> SessionResponse::fromJson(const Json& json) {
  FieldReader r(json, "SessionResponse");
  SessionResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .session = r.optionalRecord<Session>("session"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json SessionResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  // A session holds nothing that can fail to be written, so the unchecked helper is enough here.
  putRecord(out, "session", session);
  return out;
}

std::size_t SessionResponse::hashCode() const {
  return hashing::record("SessionResponse", errorMessage, session);
}

// List replies ------------------------------------------------------------

Result<WorkspaceListResponse> WorkspaceListResponse::fromJson(const Json& json) {
  FieldReader r(json, "WorkspaceListResponse");
  WorkspaceListResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .workspaces = r.recordList<Workspace>("workspaces"),
  };
  // A fault in one element fails the entire list; it is not skipped. With two workspaces of which
  // the second lacks a name, the error points at workspaces[1] and the first is not returned
  // either.
  if (!r.ok()) return r.error();
  return v;
}

Json WorkspaceListResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  // Written without a presence test, so a reply read from {} is written as {"workspaces":[]}.
  // Missing, null and empty lists all end up the same.
  out["workspaces"] = recordArray(workspaces);
  return out;
}

std::size_t WorkspaceListResponse::hashCode() const {
  return hashing::record("WorkspaceListResponse", errorMessage, workspaces);
}

Result<HostListResponse> HostListResponse::fromJson(const Json& json) {
  FieldReader r(json, "HostListResponse");
  HostListResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .hosts = r.recordList<Host>("hosts"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json HostListResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  // Array order follows the vector, which equality also depends on.
  out["hosts"] = recordArray(hosts);
  return out;
}

std::size_t HostListResponse::hashCode() const {
  return hashing::record("HostListResponse", errorMessage, hosts);
}

Result<AppListResponse> AppListResponse::fromJson(const Json& json) {
  FieldReader r(json, "AppListResponse");
  AppListResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .apps = r.recordList<App>("apps"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json AppListResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  out["apps"] = recordArray(apps);
  return out;
}

std::size_t AppListResponse::hashCode() const {
  return hashing::record("AppListResponse", errorMessage, apps);
}

Result<MemberListResponse> MemberListResponse::fromJson(const Json& json) {
  FieldReader r(json, "MemberListResponse");
  MemberListResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .members = r.recordList<Member>("members"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Result<Json> MemberListResponse::toJson() const {
  // The list is converted before anything else so that a failure returns before the envelope is
  // built. The second argument is the key used in the error path, which recordArrayChecked extends
  // with the index of the failing element, as in "members[0]".
  auto list = recordArrayChecked(members, "members");
  if (!list.ok()) return JsonError{"MemberListResponse." + list.error()};
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  // Although converted first, the list is inserted after errorMessage, which keeps the same key
  // order as the other list replies. The value may be taken out only because ok() was tested
  // above.
  out["members"] = std::move(list).value();
  return out;
}

std::size_t MemberListResponse::hashCode() const {
  return hashing::record("MemberListResponse", errorMessage, members);
}

Result<InvitationListResponse> InvitationListResponse::fromJson(const Json& json) {
  FieldReader r(json, "InvitationListResponse");
  InvitationListResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .invitations = r.recordList<Invitation>("invitations"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Result<Json> InvitationListResponse::toJson() const {
  auto list = recordArrayChecked(invitations, "invitations");
  // Gives the path its outermost part, so an unknown role can be traced to the invitation holding
  // it.
  if (!list.ok()) return JsonError{"InvitationListResponse." + list.error()};
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  out["invitations"] = std::move(list).value();
  return out;
}

std::size_t InvitationListResponse::hashCode() const {
  return hashing::record("InvitationListResponse", errorMessage, invitations);
}

Result<SessionListResponse> SessionListResponse::fromJson(const Json& json) {
  FieldReader r(json, "SessionListResponse");
  // The cursor and the flag are read independently of each other and of the list. A page with
  // hasMore true and no nextCursor is accepted, while a hasMore of "yes" fails because it is not a
  // boolean.
  SessionListResponse v{
      .errorMessage = r.optionalString("errorMessage"),
      .sessions = r.recordList<Session>("sessions"),
      .nextCursor = r.optionalString("nextCursor"),
      .hasMore = r.optionalBool("hasMore"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json SessionListResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  out["sessions"] = recordArray(sessions);
  putOptional(out, "nextCursor", nextCursor);
  // A flag that is present but false is still written; only an absent one is left out.
  putOptional(out, "hasMore", hasMore);
  return out;
}

std::size_t SessionListResponse::hashCode() const {
  return hashing::record("SessionListResponse", errorMessage, sessions, nextCursor, hasMore);
}

// List replies with permissions -------------------------------------------

Result<HostListWithPermissionsResponse> HostListWithPermissionsResponse::fromJson(
    const Json& json) {
  FieldReader r(json, "HostListWithPermissionsResponse");
  // Designated initializers must follow the order in which the struct declares its members, so
  // permissions comes first here. Moving the member in the header means moving it here as well.
  HostListWithPermissionsResponse v{
      .permissions = r.optionalRecord<WorkspacePermissions>("permissions"),
      .errorMessage = r.optionalString("errorMessage"),
      .hosts = r.recordList<Host>("hosts"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json HostListWithPermissionsResponse::toJson() const {
  Json out = Json::object();
  // Permissions are written first, unlike the record of a single-record reply, which follows
  // errorMessage. An empty permissions object is present and is written as {}, while an absent one
  // leaves no key.
  putRecord(out, "permissions", permissions);
  putOptional(out, "errorMessage", errorMessage);
  out["hosts"] = recordArray(hosts);
  return out;
}

std::size_t HostListWithPermissionsResponse::hashCode() const {
  return hashing::record("HostListWithPermissionsResponse", permissions, errorMessage, hosts);
}

Result<AppListWithPermissionsResponse> AppListWithPermissionsResponse::fromJson(
    const Json& json) {
  FieldReader r(json, "AppListWithPermissionsResponse");
  AppListWithPermissionsResponse v{
      .permissions = r.optionalRecord<WorkspacePermissions>("permissions"),
      .errorMessage = r.optionalString("errorMessage"),
      .apps = r.recordList<App>("apps"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Json AppListWithPermissionsResponse::toJson() const {
  Json out = Json::object();
  putRecord(out, "permissions", permissions);
  putOptional(out, "errorMessage", errorMessage);
  out["apps"] = recordArray(apps);
  return out;
}

std::size_t AppListWithPermissionsResponse::hashCode() const {
  return hashing::record("AppListWithPermissionsResponse", permissions, errorMessage, apps);
}

Result<MemberListWithPermissionsResponse> MemberListWithPermissionsResponse::fromJson(
    const Json& json) {
  FieldReader r(json, "MemberListWithPermissionsResponse");
  MemberListWithPermissionsResponse v{
      .permissions = r.optionalRecord<WorkspacePermissions>("permissions"),
      .errorMessage = r.optionalString("errorMessage"),
      .members = r.recordList<Member>("members"),
  };
  if (!r.ok()) return r.error();
  return v;
}

Result<Json> MemberListWithPermissionsResponse::toJson() const {
  // Only the members need the checked conversion; the permissions go through putRecord below,
  // since writing them cannot fail.
  auto list = recordArrayChecked(members, "members");
  if (!list.ok()) return JsonError{"MemberListWithPermissionsResponse." + list.error()};
  Json out = Json::object();
  putRecord(out, "permissions", permissions);
  putOptional(out, "errorMessage", errorMessage);
  out["members"] = std::move(list).value();
  return out;
}

std::size_t MemberListWithPermissionsResponse::hashCode() const {
  return hashing::record("MemberListWithPermissionsResponse", permissions, errorMessage, members);
}

// Update requests ---------------------------------------------------------

Json WorkspaceUpdateRequest::toJson() const {
  Json out = Json::object();
  // The name is written even when it is empty, as there is no absent state for it.
  out["name"] = name;
  // No iconUrl means no key in the body, which differs from sending an empty text.
  putOptional(out, "iconUrl", iconUrl);
  return out;
}

std::string WorkspaceUpdateRequest::toString() const { return toJson().dump(); }

std::size_t WorkspaceUpdateRequest::hashCode() const {
  return hashing::record("WorkspaceUpdateRequest", name, iconUrl);
}

Json HostUpdateRequest::toJson() const {
  Json out = Json::object();
  out["name"] = name;
  // Presence decides, not the value: multiSession set to false is sent as false, and leaving it
  // unset sends nothing.
  putOptional(out, "multiSession", multiSession);
  // An empty list is sent as [], while an absent list sends no key. Callers must choose between
  // the two on purpose.
  putOptional(out, "tags", tags);
  return out;
}

std::size_t HostUpdateRequest::hashCode() const {
  return hashing::record("HostUpdateRequest", name, multiSession, tags);
}

Json AppUpdateRequest::toJson() const {
  Json out = Json::object();
  out["name"] = name;
  out["cmd"] = cmd;
  // Written directly, unlike the optional iconUrl of WorkspaceUpdateRequest, so an unset icon goes
  // out as "".
  out["iconUrl"] = iconUrl;
  out["tags"] = tags;
  return out;
}

std::size_t AppUpdateRequest::hashCode() const {
  return hashing::record("AppUpdateRequest", name, cmd, iconUrl, tags);
}

// Status reply ------------------------------------------------------------

Result<StatusResponse> StatusResponse::fromJson(const Json& json) {
  FieldReader r(json, "StatusResponse");
  // An empty object is a valid reply with no message; an array such as [1] fails because the top
  // level must be an object.
  StatusResponse v{.errorMessage = r.optionalString("errorMessage")};
  if (!r.ok()) return r.error();
  return v;
}

Json StatusResponse::toJson() const {
  Json out = Json::object();
  putOptional(out, "errorMessage", errorMessage);
  return out;
}

std::size_t StatusResponse::hashCode() const {
  return hashing::record("StatusResponse", errorMessage);
}

}  // namespace velmora::api
