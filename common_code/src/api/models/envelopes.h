// The envelopes in which the backend wraps its records: single-record
// replies, list replies (some with the caller's permissions), update
// requests and the status reply of a posted suggestion.
//
// Reading follows the records' rules: unknown keys ignored, null equals
// missing, a missing list reads as empty, any failure fails the whole
// envelope. Lists of records are always written, as arrays.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"

namespace velmora::api {

// Single-record replies ---------------------------------------------------

struct WorkspaceResponse {
  // The message and the record are independent. Both, either or neither may be present, and {}
  // reads as a valid reply, so callers must test workspace before using it.
  std::optional<std::string> errorMessage;
  std::optional<Workspace> workspace;

  // Returns an error instead of a partly filled struct when a present field has the wrong type or
  // the nested record is invalid, for example a workspace without a name.
  static Result<WorkspaceResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  // Picks up new members by itself, whereas fromJson, toJson and hashCode list the fields by hand.
  // A field added here must be added to those three too.
  bool operator==(const WorkspaceResponse&) const = default;
};

struct HostResponse {
  std::optional<std::string> errorMessage;
  // Empty both when the key is missing and when it is null; the two cases cannot be told apart
  // after reading.
  std::optional<Host> host;

  static Result<HostResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const HostResponse&) const = default;
};

struct AppResponse {
  std::optional<std::string> errorMessage;
  std::optional<App> app;

  static Result<AppResponse> fromJson(const Json& json);
  Json toJson() const;
  // Must agree with operator==: equal values have to give equal hashes, so a field left out of the
  // comparison may not be hashed.
  std::size_t hashCode() const;
  bool operator==(const AppResponse&) const = default;
};

struct MemberResponse {
  std::optional<std::string> errorMessage;
  std::optional<Member> member;

  static Result<MemberResponse> fromJson(const Json& json);
  // Fails if the member holds a role without a wire value. The plain Json return of the other
  // single-record replies would have no way to report that.
  Result<Json> toJson() const;
  std::size_t hashCode() const;
  bool operator==(const MemberResponse&) const = default;
};

struct InvitationResponse {
  std::optional<std::string> errorMessage;
  std::optional<Invitation> invitation;

  static Result<InvitationResponse> fromJson(const Json& json);
  // Fails for the same reason as a member's: the invitation carries roles.
  Result<Json> toJson() const;
  std::size_t hashCode() const;
  bool operator==(const InvitationResponse&) const = default;
};

struct SessionResponse {
  std::optional<std::string> errorMessage;
  std::optional<Session> session;

  static Result<SessionResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const SessionResponse&) const = default;
};

// List replies ------------------------------------------------------------

struct WorkspaceListResponse {
  std::optional<std::string> errorMessage;
  // Not an optional, so a reply without the key and one with an empty array look the same. Use
  // errorMessage, not the emptiness of the list, to look for a reported problem.
  std::vector<Workspace> workspaces;

  static Result<WorkspaceListResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const WorkspaceListResponse&) const = default;
};

struct HostListResponse {
  std::optional<std::string> errorMessage;
  std::vector<Host> hosts;

  static Result<HostListResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  // Compares the hosts position by position, so the same hosts in another order make the replies
  // unequal.
  bool operator==(const HostListResponse&) const = default;
};

struct AppListResponse {
  std::optional<std::string> errorMessage;
  std::vector<App> apps;

  static Result<AppListResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const AppListResponse&) const = default;
};

struct MemberListResponse {
  std::optional<std::string> errorMessage;
  std::vector<Member> members;

  static Result<MemberListResponse> fromJson(const Json& json);
  // One unwritable role in one member fails the whole list, and the error names that member's
  // index.
  Result<Json> toJson() const;
  std::size_t hashCode() const;
  bool operator==(const MemberListResponse&) const = default;
};

struct InvitationListResponse {
  std::optional<std::string> errorMessage;
  std::vector<Invitation> invitations;

  static Result<InvitationListResponse> fromJson(const Json& json);
  // An empty list of invitations writes without failing; only a role inside an element can stop
  // it.
  Result<Json> toJson() const;
  std::size_t hashCode() const;
  bool operator==(const InvitationListResponse&) const = default;
};

// One page of a computer's session history. Whether another page exists
// follows from nextCursor; hasMore is carried but decides nothing.
struct SessionListResponse {
  std::optional<std::string> errorMessage;
  std::vector<Session> sessions;
  // Handed on as received text. Without it hasMore may still be true, and reading does not treat
  // that as an error.
  std::optional<std::string> nextCursor;
  std::optional<bool> hasMore;

  static Result<SessionListResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const SessionListResponse&) const = default;
};

// List replies with the caller's permissions (permissions first) ----------

struct HostListWithPermissionsResponse {
  // Absent permissions differ from present but empty ones: {} gives a value whose flags are unset,
  // null gives no value. Check for presence before reading a flag.
  std::optional<WorkspacePermissions> permissions;
  std::optional<std::string> errorMessage;
  std::vector<Host> hosts;

  static Result<HostListWithPermissionsResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const HostListWithPermissionsResponse&) const = default;
};

// The members stand in the order in which toJson writes them, and fromJson fills them by
// designated initializers, which have to keep that order.
struct AppListWithPermissionsResponse {
  std::optional<WorkspacePermissions> permissions;
  std::optional<std::string> errorMessage;
  std::vector<App> apps;

  static Result<AppListWithPermissionsResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const AppListWithPermissionsResponse&) const = default;
};

struct MemberListWithPermissionsResponse {
  std::optional<WorkspacePermissions> permissions;
  std::optional<std::string> errorMessage;
  std::vector<Member> members;

  static Result<MemberListWithPermissionsResponse> fromJson(const Json& json);
  // Can fail through the members' roles, never through the permissions.
  Result<Json> toJson() const;
  std::size_t hashCode() const;
  bool operator==(const MemberListWithPermissionsResponse&) const = default;
};

// Update requests (written only) -------------------------------------------

struct WorkspaceUpdateRequest {
  std::string name;
  // Unset leaves the key out of the body; an empty text is still sent as "".
  std::optional<std::string> iconUrl;

  Json toJson() const;
  // The body text, as sent.
  std::string toString() const;
  std::size_t hashCode() const;
  bool operator==(const WorkspaceUpdateRequest&) const = default;
};

struct HostUpdateRequest {
  std::string name;
  // Three states reach the backend: true, false, or no key at all when unset.
  std::optional<bool> multiSession;
  // An empty list and an absent one are different requests: the first sends "tags":[], the second
  // sends nothing about tags.
  std::optional<std::vector<std::string>> tags;

  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const HostUpdateRequest&) const = default;
};

// All four keys are always sent; callers pass empty texts and an empty list
// for what the app does not have.
struct AppUpdateRequest {
  std::string name;
  std::string cmd;
  std::string iconUrl;
  std::vector<std::string> tags;

  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const AppUpdateRequest&) const = default;
};

// The backend's answer to a posted suggestion.
struct StatusResponse {
  // Its absence is not a reading failure: {} gives a StatusResponse without a message.
  std::optional<std::string> errorMessage;

  static Result<StatusResponse> fromJson(const Json& json);
  Json toJson() const;
  std::size_t hashCode() const;
  bool operator==(const StatusResponse&) const = default;
};

}  // namespace velmora::api

// Makes std::hash work for each listed type by way of its hashCode, so the envelopes can be keys
// in unordered containers. The lines stand outside velmora::api because std::hash cannot be
// specialized from inside an unrelated namespace. A new envelope type needs its own line here.
VELMORA_API_HASH(WorkspaceResponse)
VELMORA_API_HASH(HostResponse)
VELMORA_API_HASH(AppResponse)
VELMORA_API_HASH(MemberResponse)
VELMORA_API_HASH(InvitationResponse)
VELMORA_API_HASH(SessionResponse)
VELMORA_API_HASH(WorkspaceListResponse)
VELMORA_API_HASH(HostListResponse)
VELMORA_API_HASH(AppListResponse)
VELMORA_API_HASH(MemberListResponse)
VELMORA_API_HASH(InvitationListResponse)
VELMORA_API_HASH(SessionListResponse)
VELMORA_API_HASH(HostListWithPermissionsResponse)
VELMORA_API_HASH(AppListWithPermissionsResponse)
VELMORA_API_HASH(MemberListWithPermissionsResponse)
VELMORA_API_HASH(WorkspaceUpdateRequest)
VELMORA_API_HASH(HostUpdateRequest)
VELMORA_API_HASH(AppUpdateRequest)
VELMORA_API_HASH(StatusResponse)
