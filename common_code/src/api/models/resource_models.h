// The records that the workspace backend exchanges with the interface.
// Field names equal the JSON keys; fields are declared in wire order.
//
// Values are plain and immutable by convention: build one with designated
// initializers, change one with copyWith. Reading never throws: fromJson
// answers the record or an error naming the bad field, and never a partly
// filled record. Absent optional fields are never written as null.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/enums.h"
#include "common_code/src/api/models/hash_util.h"
#include "common_code/src/api/models/json_result.h"

namespace velmora::api {

struct Workspace {
  std::optional<std::string> id;
  std::string name;  // required
  std::optional<std::string> iconUrl;
  std::optional<std::string> token;
  std::optional<std::string> idToken;
  std::optional<std::string> subscriptionId;
  std::optional<std::int64_t> seats;

  struct CopyWithArgs {
    std::optional<std::string> idToken;
  };

  static Result<Workspace> fromJson(const Json& json);
  Json toJson() const;
  Workspace copyWith(const CopyWithArgs& args = {}) const;
  std::size_t hashCode() const;
  bool operator==(const Workspace&) const = default;
};

struct App {
  std::optional<std::string> id;
  std::string name;  // required
  std::optional<std::string> cmd;
  std::optional<std::string> iconUrl;
  std::optional<std::vector<std::string>> tags;  // always present after reading
  std::optional<std::int64_t> hostCount;

  static Result<App> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const App&) const = default;
};

// What a member may do on a computer: a host record carries the caller's
// rights on that computer, a member record (a computer's access list) that
// member's. Hosts and members hold them as their own fields, flat on the
// wire and in code (host.canConnect), always last and in this order.
struct AccessRights {
  std::optional<bool> isHostOwner;
  std::optional<bool> canConnect;
  std::optional<bool> canConnectUnattended;
  std::optional<bool> canEdit;
  std::optional<bool> canEditAccess;
  std::optional<bool> canDeploy;
  std::optional<bool> canDelete;

  // The rights present in `given` replace these; absent ones leave them.
  void replaceGiven(const AccessRights& given);
  std::size_t hashCode() const;
  bool operator==(const AccessRights&) const = default;
};

struct Host : AccessRights {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<bool> multiSession;
  std::optional<bool> active;
  std::optional<bool> online;
  std::optional<bool> occupied;
  std::optional<std::vector<App>> apps;          // always present after reading
  std::optional<std::vector<std::string>> tags;  // always present after reading
  std::optional<std::string> token;
  // The caller's rights on this computer: AccessRights.

  struct CopyWithArgs {
    std::optional<std::string> name;
    std::optional<bool> multiSession;
    std::optional<bool> active;
    std::optional<std::vector<std::string>> tags;
    AccessRights rights;
  };

  static Result<Host> fromJson(const Json& json);
  Json toJson() const;
  Host copyWith(const CopyWithArgs& args = {}) const;
  std::size_t hashCode() const;
  bool operator==(const Host&) const = default;
};

struct Member : AccessRights {
  std::string id;    // required; empty in a member about to be invited
  std::string name;  // required; empty in a member about to be invited
  std::optional<std::string> email;
  std::optional<bool> isOwner;
  std::optional<bool> isMyself;
  std::optional<bool> isPending;
  std::optional<std::string> invitationGuid;
  std::optional<std::vector<MemberRole>> roles;  // always present after reading
  // The member's rights on a computer (in its access list): AccessRights.

  struct CopyWithArgs {
    std::optional<std::string> email;
    std::optional<std::vector<MemberRole>> roles;
    AccessRights rights;
  };

  static Result<Member> fromJson(const Json& json);
  // Fails when the roles hold MemberRole::swaggerGeneratedUnknown.
  Result<Json> toJson() const;
  Member copyWith(const CopyWithArgs& args = {}) const;
  std::size_t hashCode() const;
  bool operator==(const Member&) const = default;
};

struct Invitation {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> restrictEmail;
  std::optional<std::string> workspaceName;
  std::optional<std::string> idToken;
  std::optional<std::vector<MemberRole>> roles;  // always present after reading

  struct CopyWithArgs {
    std::optional<std::string> name;
  };

  static Result<Invitation> fromJson(const Json& json);
  // Fails when the roles hold MemberRole::swaggerGeneratedUnknown.
  Result<Json> toJson() const;
  Invitation copyWith(const CopyWithArgs& args = {}) const;
  std::size_t hashCode() const;
  bool operator==(const Invitation&) const = default;
};

struct Session {
  std::optional<std::string> id;
  std::optional<std::string> appId;
  std::optional<std::string> appName;
  std::optional<std::string> appIconUrl;
  std::optional<std::string> hostId;
  std::optional<std::string> token;
  std::optional<OperatingSystem> clientOs;
  std::optional<std::string> createdAt;
  std::optional<std::string> finishedAt;
  std::optional<std::string> resultCode;
  std::optional<std::string> memberId;
  std::optional<std::string> memberName;
  std::optional<std::string> memberEmail;

  static Result<Session> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const Session&) const = default;
};

// Read only: nested in the list replies of hosts, apps and members.
struct WorkspacePermissions {
  std::optional<std::string> memberId;
  std::optional<std::string> memberName;
  std::optional<bool> isOwner;
  std::optional<bool> canInviteMembers;
  std::optional<bool> canDeleteMembers;
  std::optional<bool> canCreateHosts;
  std::optional<bool> canManageApps;
  std::optional<std::string> workspaceId;
  std::optional<std::string> workspaceName;
  std::optional<std::string> workspaceIconUrl;

  static Result<WorkspacePermissions> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const WorkspacePermissions&) const = default;
};

// Written only: the body of a feedback post.
struct Suggestion {
  std::string suggestion;
  OperatingSystem clientOs = OperatingSystem::macos;

  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const Suggestion&) const = default;
};

// `record` holding `rights`: withRights(Host{.id = "h"}, {.canConnect = true}).
template <class Record>
Record withRights(Record record, const AccessRights& rights) {
  static_cast<AccessRights&>(record) = rights;
  return record;
}

// Any record's body as a result, whether or not its writing can fail.
template <class T>
Result<Json> writeJson(const T& value) {
  return Result<Json>(value.toJson());
}

}  // namespace velmora::api

VELMORA_API_HASH(Workspace)
VELMORA_API_HASH(App)
VELMORA_API_HASH(AccessRights)
VELMORA_API_HASH(Host)
VELMORA_API_HASH(Member)
VELMORA_API_HASH(Invitation)
VELMORA_API_HASH(Session)
VELMORA_API_HASH(WorkspacePermissions)
VELMORA_API_HASH(Suggestion)
