/*
 * Converts the REST records to and from JSON, makes changed copies of some of them and hashes
 * them. Each fromJson runs one FieldReader over the fields and then checks it once, so a single
 * bad field rejects the whole record with the first error found. The toJson methods write keys in
 * a fixed order and leave out absent optionals; those of records holding roles can fail and return
 * a Result. Host and Member carry the AccessRights fields as a base class, which is read, written,
 * merged and hashed as one group. A new field has to be added to the reader, the writer and the
 * hash of its record together.
 */
#include "common_code/src/api/models/resource_models.h"

#include "common_code/src/api/models/json_fields.h"

namespace velmora::api {

using detail::FieldReader;
using detail::putOptional;

namespace {

// An absent argument means "keep the old value", so a copy made this way can change a field but
// can't clear it. An empty list is still a given value: it replaces the old list.
template <class T>
void replaceIfGiven(std::optional<T>& field, const std::optional<T>& arg) {
  if (arg) field = arg;
}

// The rights follow the record's own fields, in AccessRights' order.
AccessRights readRights(FieldReader& r) {
  // Braced initializers are evaluated from left to right, so when several rights have a wrong
  // type, the first one listed here is the one reported.
  return AccessRights{
      .isHostOwner = r.optionalBool("isHostOwner"),
      .canConnect = r.optionalBool("canConnect"),
      .canConnectUnattended = r.optionalBool("canConnectUnattended"),
      .canEdit = r.optionalBool("canEdit"),
      .canEditAccess = r.optionalBool("canEditAccess"),
      .canDeploy = r.optionalBool("canDeploy"),
      .canDelete = r.optionalBool("canDelete"),
  };
}

// Appends to an object that already holds the record's own keys. The ordered JSON type keeps
// insertion order, so the place of this call decides where the rights appear on the wire.
void putRights(Json& out, const AccessRights& rights) {
  putOptional(out, "isHostOwner", rights.isHostOwner);
  putOptional(out, "canConnect", rights.canConnect);
  putOptional(out, "canConnectUnattended", rights.canConnectUnattended);
  putOptional(out, "canEdit", rights.canEdit);
  putOptional(out, "canEditAccess", rights.canEditAccess);
  putOptional(out, "canDeploy", rights.canDeploy);
  putOptional(out, "canDelete", rights.canDelete);
}

}  // namespace

// AccessRights -----------------------------------------------------------

void AccessRights::replaceGiven(const AccessRights& given) {
  // Merges right by right: an explicit false in given overrides a true, while an absent one leaves
  // the current value. With canEdit true and canDelete true, a given canEdit of false yields false
  // and true.
  replaceIfGiven(isHostOwner, given.isHostOwner);
  replaceIfGiven(canConnect, given.canConnect);
  replaceIfGiven(canConnectUnattended, given.canConnectUnattended);
  replaceIfGiven(canEdit, given.canEdit);
  replaceIfGiven(canEditAccess, given.canEditAccess);
  replaceIfGiven(canDeploy, given.canDeploy);
  replaceIfGiven(canDelete, given.canDelete);
}

std::size_t AccessRights::hashCode() const {
  // Absent and false are hashed as different states, in line with the optionals they come from.
  // The order of the arguments matters too, because each step mixes into the running seed.
  return hashing::record("AccessRights", isHostOwner, canConnect, canConnectUnattended, canEdit,
                         canEditAccess, canDeploy, canDelete);
}

// Workspace --------------------------------------------------------------

Result<Workspace> Workspace::fromJson(const Json& json) {
  FieldReader r(json, "Workspace");
  // Only name is required; the other fields may be missing or null. A fractional seats value is
  // cut toward zero, so 4.7 is read as 4 and later written as 4.
  Workspace w{
      .id = r.optionalString("id"),
      .name = r.requiredString("name"),
      .iconUrl = r.optionalString("iconUrl"),
      .token = r.optionalString("token"),
      .idToken = r.optionalString("idToken"),
      .subscriptionId = r.optionalString("subscriptionId"),
      .seats = r.optionalWholeNumber("seats"),
  };
  // This check must come before w is returned: after a failure the fields hold defaults that look
  // like ordinary absent values.
  if (!r.ok()) return r.error();
  return w;
}

Json Workspace::toJson() const {
  Json out = Json::object();
  putOptional(out, "id", id);
  // Written without a condition, even when empty, since fromJson refuses a record that lacks this
  // key.
  out["name"] = name;
  putOptional(out, "iconUrl", iconUrl);
  putOptional(out, "token", token);
  putOptional(out, "idToken", idToken);
  putOptional(out, "subscriptionId", subscriptionId);
  putOptional(out, "seats", seats);
  return out;
}

// Only idToken can be replaced; the other fields, token included, carry over from this record.
Workspace Workspace::copyWith(const CopyWithArgs& args) const {
  Workspace copy = *this;
  replaceIfGiven(copy.idToken, args.idToken);
  return copy;
}

std::size_t Workspace::hashCode() const {
  // Leaving out a field would still be valid but would add collisions. Adding something that
  // equality ignores would break hashed containers, as equal records could then hash apart.
  return hashing::record("Workspace", id, name, iconUrl, token, idToken, subscriptionId, seats);
}

// App --------------------------------------------------------------------

Result<App> App::fromJson(const Json& json) {
  FieldReader r(json, "App");
  // stringList answers an empty list for a missing key, so tags is set after a successful read
  // even when the JSON had none.
  App a{
      .id = r.optionalString("id"),
      .name = r.requiredString("name"),
      .cmd = r.optionalString("cmd"),
      .iconUrl = r.optionalString("iconUrl"),
      .tags = r.stringList("tags"),
      .hostCount = r.optionalWholeNumber("hostCount"),
  };
  if (!r.ok()) return r.error();
  return a;
}

Json App::toJson() const {
  Json out = Json::object();
  putOptional(out, "id", id);
  out["name"] = name;
  putOptional(out, "cmd", cmd);
  putOptional(out, "iconUrl", iconUrl);
  // An absent tags is left out, while an empty one is written as []. An App read from JSON without
  // tags therefore gains an empty array when written back.
  putOptional(out, "tags", tags);
  putOptional(out, "hostCount", hostCount);
  return out;
}

std::size_t App::hashCode() const {
  return hashing::record("App", id, name, cmd, iconUrl, tags, hostCount);
}

// Host -------------------------------------------------------------------

Result<Host> Host::fromJson(const Json& json) {
  FieldReader r(json, "Host");
  // No field is required, so an empty object reads as a valid Host with empty apps and tags.
  // Errors in nested records keep both paths: a third app without a name gives "Host.apps[2]:
  // App.name: required text is missing".
  Host h{
      .id = r.optionalString("id"),
      .name = r.optionalString("name"),
      .multiSession = r.optionalBool("multiSession"),
      .active = r.optionalBool("active"),
      .online = r.optionalBool("online"),
      .occupied = r.optionalBool("occupied"),
      .apps = r.recordList<App>("apps"),
      .tags = r.stringList("tags"),
      .token = r.optionalString("token"),
  };
  // The cast assigns just the base part and leaves the fields set above alone. It must run before
  // the ok() check, or a wrongly typed right would go unnoticed.
  static_cast<AccessRights&>(h) = readRights(r);
  if (!r.ok()) return r.error();
  return h;
}

Json Host::toJson() const {
  Json out = Json::object();
  putOptional(out, "id", id);
  putOptional(out, "name", name);
  putOptional(out, "multiSession", multiSession);
  putOptional(out, "active", active);
  putOptional(out, "online", online);
  putOptional(out, "occupied", occupied);
  // App::toJson returns plain JSON and has no failure to report, so the unchecked array writer is
  // enough. The test keeps an absent list apart from an empty one, which is written as [].
  if (apps) out["apps"] = detail::recordArray(*apps);
  putOptional(out, "tags", tags);
  putOptional(out, "token", token);
  putRights(out, *this);
  return out;
}

Host Host::copyWith(const CopyWithArgs& args) const {
  Host copy = *this;
  replaceIfGiven(copy.name, args.name);
  replaceIfGiven(copy.multiSession, args.multiSession);
  replaceIfGiven(copy.active, args.active);
  replaceIfGiven(copy.tags, args.tags);
  // The rights are merged one by one, not assigned as a block; plain assignment would wipe each
  // right the caller left out.
  copy.replaceGiven(args.rights);
  return copy;
}

std::size_t Host::hashCode() const {
  // The cast makes the hash helper pick AccessRights::hashCode. Passing *this as a Host would call
  // this same method again without end.
  return hashing::record("Host", id, name, multiSession, active, online, occupied, apps, tags,
                         token, static_cast<const AccessRights&>(*this));
}

// Member -----------------------------------------------------------------

Result<Member> Member::fromJson(const Json& json) {
  FieldReader r(json, "Member");
  // Unlike a Host, a Member needs both id and name. They are read in this order, so if both are
  // missing the error names id.
  Member m{
      .id = r.requiredString("id"),
      .name = r.requiredString("name"),
      .email = r.optionalString("email"),
      .isOwner = r.optionalBool("isOwner"),
      .isMyself = r.optionalBool("isMyself"),
      .isPending = r.optionalBool("isPending"),
      .invitationGuid = r.optionalString("invitationGuid"),
      .roles = r.roleList("roles"),
  };
  // Runs after the member's own fields, so a bad field above hides a bad right: the reader keeps
  // only the first failure.
  static_cast<AccessRights&>(m) = readRights(r);
  if (!r.ok()) return r.error();
  return m;
}

Result<Json> Member::toJson() const {
  // Roles are converted first because this is the one step that can fail; on an error the method
  // returns before building an object. The prefix names the record, as the reader's errors do.
  auto roleArray = memberRoleListToJson(roles);
  if (!roleArray.ok()) return JsonError{"Member." + roleArray.error()};
  Json out = Json::object();
  out["id"] = id;
  out["name"] = name;
  putOptional(out, "email", email);
  putOptional(out, "isOwner", isOwner);
  putOptional(out, "isMyself", isMyself);
  putOptional(out, "isPending", isPending);
  putOptional(out, "invitationGuid", invitationGuid);
  // The array was checked above and is moved out here, so roleArray must not be used after this
  // line. The key is written even when the other optional fields are left out.
  out["roles"] = std::move(roleArray).value();
  putRights(out, *this);
  return out;
}

// The id and name can't be changed through the arguments. A given roles list replaces the old one
// as a whole, while the rights are merged singly.
Member Member::copyWith(const CopyWithArgs& args) const {
  Member copy = *this;
  replaceIfGiven(copy.email, args.email);
  replaceIfGiven(copy.roles, args.roles);
  copy.replaceGiven(args.rights);
  return copy;
}

std::size_t Member::hashCode() const {
  // As in Host, the cast to the base is what stops this call from recursing into itself.
  return hashing::record("Member", id, name, email, isOwner, isMyself, isPending, invitationGuid,
                         roles, static_cast<const AccessRights&>(*this));
}

// Invitation -------------------------------------------------------------

Result<Invitation> Invitation::fromJson(const Json& json) {
  FieldReader r(json, "Invitation");
  // Only a wrong type or a bad roles value can fail this record, since none of its keys is
  // required.
  Invitation i{
      .id = r.optionalString("id"),
      .name = r.optionalString("name"),
      .restrictEmail = r.optionalString("restrictEmail"),
      .workspaceName = r.optionalString("workspaceName"),
      .idToken = r.optionalString("idToken"),
      .roles = r.roleList("roles"),
  };
  if (!r.ok()) return r.error();
  return i;
}

Result<Json> Invitation::toJson() const {
  auto roleArray = memberRoleListToJson(roles);
  // The result is nodiscard and its value may be taken only when ok(), so the check has to stay
  // ahead of the move below.
  if (!roleArray.ok()) return JsonError{"Invitation." + roleArray.error()};
  Json out = Json::object();
  putOptional(out, "id", id);
  putOptional(out, "name", name);
  putOptional(out, "restrictEmail", restrictEmail);
  putOptional(out, "workspaceName", workspaceName);
  putOptional(out, "idToken", idToken);
  out["roles"] = std::move(roleArray).value();
  return out;
}

// Only the name can be replaced; roles and restrictEmail stay as they are.
Invitation Invitation::copyWith(const CopyWithArgs& args) const {
  Invitation copy = *this;
  replaceIfGiven(copy.name, args.name);
  return copy;
}

std::size_t Invitation::hashCode() const {
  return hashing::record("Invitation", id, name, restrictEmail, workspaceName, idToken, roles);
}

// Session ----------------------------------------------------------------

Result<Session> Session::fromJson(const Json& json) {
  FieldReader r(json, "Session");
  // The times are kept as the text received, with no parsing, so a malformed date is not refused
  // here. An unusable clientOs doesn't fail the record either, because that getter reports no
  // error.
  Session s{
      .id = r.optionalString("id"),
      .appId = r.optionalString("appId"),
      .appName = r.optionalString("appName"),
      .appIconUrl = r.optionalString("appIconUrl"),
      .hostId = r.optionalString("hostId"),
      .token = r.optionalString("token"),
      .clientOs = r.operatingSystem("clientOs"),
      .createdAt = r.optionalString("createdAt"),
      .finishedAt = r.optionalString("finishedAt"),
      .resultCode = r.optionalString("resultCode"),
      .memberId = r.optionalString("memberId"),
      .memberName = r.optionalString("memberName"),
      .memberEmail = r.optionalString("memberEmail"),
  };
  if (!r.ok()) return r.error();
  return s;
}

Json Session::toJson() const {
  Json out = Json::object();
  putOptional(out, "id", id);
  putOptional(out, "appId", appId);
  putOptional(out, "appName", appName);
  putOptional(out, "appIconUrl", appIconUrl);
  putOptional(out, "hostId", hostId);
  putOptional(out, "token", token);
  // Needs its own writer because the enum has to be turned into its wire name first; if it has
  // none, the key is left out.
  detail::putOperatingSystem(out, "clientOs", clientOs);
  putOptional(out, "createdAt", createdAt);
  putOptional(out, "finishedAt", finishedAt);
  putOptional(out, "resultCode", resultCode);
  putOptional(out, "memberId", memberId);
  putOptional(out, "memberName", memberName);
  putOptional(out, "memberEmail", memberEmail);
  return out;
}

std::size_t Session::hashCode() const {
  return hashing::record("Session", id, appId, appName, appIconUrl, hostId, token, clientOs,
                         createdAt, finishedAt, resultCode, memberId, memberName, memberEmail);
}

// WorkspacePermissions ---------------------------------------------------

Result<WorkspacePermissions> WorkspacePermissions::fromJson(const Json& json) {
  FieldReader r(json, "WorkspacePermissions");
  // A null is read as absent and then left out on writing, so {"isOwner": null} comes back as {}.
  // An absent permission stays distinct from false, and the caller decides what it means.
  WorkspacePermissions p{
      .memberId = r.optionalString("memberId"),
      .memberName = r.optionalString("memberName"),
      .isOwner = r.optionalBool("isOwner"),
      .canInviteMembers = r.optionalBool("canInviteMembers"),
      .canDeleteMembers = r.optionalBool("canDeleteMembers"),
      .canCreateHosts = r.optionalBool("canCreateHosts"),
      .canManageApps = r.optionalBool("canManageApps"),
      .workspaceId = r.optionalString("workspaceId"),
      .workspaceName = r.optionalString("workspaceName"),
      .workspaceIconUrl = r.optionalString("workspaceIconUrl"),
  };
  if (!r.ok()) return r.error();
  return p;
}

Json WorkspacePermissions::toJson() const {
  Json out = Json::object();
  putOptional(out, "memberId", memberId);
  putOptional(out, "memberName", memberName);
  putOptional(out, "isOwner", isOwner);
  putOptional(out, "canInviteMembers", canInviteMembers);
  putOptional(out, "canDeleteMembers", canDeleteMembers);
  putOptional(out, "canCreateHosts", canCreateHosts);
  putOptional(out, "canManageApps", canManageApps);
  putOptional(out, "workspaceId", workspaceId);
  putOptional(out, "workspaceName", workspaceName);
  putOptional(out, "workspaceIconUrl", workspaceIconUrl);
  return out;
}

std::size_t WorkspacePermissions::hashCode() const {
  return hashing::record("WorkspacePermissions", memberId, memberName, isOwner, canInviteMembers,
                         canDeleteMembers, canCreateHosts, canManageApps, workspaceId,
                         workspaceName, workspaceIconUrl);
}

// Suggestion -------------------------------------------------------------

Json Suggestion::toJson() const {
  Json out = Json::object();
  out["suggestion"] = suggestion;
  // Always carries an operating system; this app only ever sends macOS.
  auto wire = jsonValue(clientOs);
  // The fallback is dereferenced without a check, so OperatingSystem::macos must keep a wire name.
  out["clientOs"] = std::string(wire ? *wire : *jsonValue(OperatingSystem::macos));
  return out;
}

std::size_t Suggestion::hashCode() const {
  // Hashes the stored clientOs, not the name written by toJson, so a value that falls back to
  // macOS on the wire still counts as its own value here.
  return hashing::record("Suggestion", suggestion, clientOs);
}

}  // namespace velmora::api
