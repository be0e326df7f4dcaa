/*
 * Fetches and changes a workspace's hosts, apps, members, invitations and the lists linking them,
 * each change being one request to the workspace API. The notifiers supply the request half of a
 * list operation: they receive the API client and workspace id as arguments and hand back a Task
 * with a list, a record or a success flag. The three permission-carrying lists also update the
 * shared permissions and current workspace, so they take the permissions request number before
 * sending and check that the build is still current before touching either. The link lists come in
 * mirrored pairs, and a change on one side must invalidate the other.
 */
#include "common_code/src/providers/resource_lists.h"

#include <cstdint>
#include <stdexcept>

#include "common_code/src/providers/request.h"

namespace velmora::providers {

using api::App;

using api::Invitation;
using api::Member;
using state::Ref;
using state::Task;

// A const object at namespace scope has internal linkage in C++ unless it was declared extern
// before. The extern declarations in the included header are what make these definitions visible
// to other translation units, so a new provider needs both.
const state::AsyncNotifierProvider<HostListNotifier> hostListProvider("hostListProvider");
const state::AsyncNotifierProvider<AppListNotifier> appListProvider("appListProvider");
const state::AsyncNotifierProvider<MemberListNotifier> memberListProvider("memberListProvider");
const state::AsyncNotifierProvider<InvitationListNotifier> invitationListProvider(
    "invitationListProvider");
// The string key is the id of the one record the list hangs on, here a host id, and reaches the
// notifier through its constructor. The families below are keyed the same way by app, host and
// member id.
const state::AsyncNotifierProviderFamily<HostAppListNotifier, std::string> hostAppListProvider(
    "hostAppListProvider");
const state::AsyncNotifierProviderFamily<AppHostListNotifier, std::string> appHostListProvider(
    "appHostListProvider");
const state::AsyncNotifierProviderFamily<HostMemberListNotifier, std::string>
    hostMemberListProvider("hostMemberListProvider");
const state::AsyncNotifierProviderFamily<MemberHostListNotifier, std::string>
    memberHostListProvider("memberHostListProvider");

namespace {

spdlog::logger& classLogger(const char* name) { return *state::namedLogger(name); }

// The hosts, apps and members replies: they also carry the caller's
// permissions (`request`: PermissionsNotifier::requestSent as it was sent),
// and their absence means that the user lost the workspace.
template <class R, class T>
std::vector<T> readPermittedList(Ref& ref, const std::string& workspace, uint64_t request,
                                 const api::Response<R>& reply, std::vector<T> R::*items,
                                 const char* kind, spdlog::logger& logger) {
  // The status is checked before staleness, so even an outdated build logs and fails on a bad
  // reply. The exception carries only the kind, as in "Failed to fetch hosts"; the status and body
  // go to the log.
  if (reply.statusCode != 200) {
    logger.error("Failed to fetch {}: {}", kind, statusAndBody(reply));
    throw std::runtime_error(std::string("Failed to fetch ") + kind);
  }
  // A stale build's answer is dropped: it must not touch the newer state.
  if (!reply.body || !ref.isCurrent()) return {};
  if (reply.body->permissions) {
    // The permissions are stored before the list is returned, and together with the number taken
    // when the request was sent, not the number current now.
    ref.readNotifier(permissionsProvider).setFromReply(request, reply.body->permissions);
    return (*reply.body).*items;
  }
  // Reached only with a 200 reply, a body and a current build. It leaves the workspace that was
  // asked about, passed in by the caller, rather than whichever one is selected by the time the
  // reply arrives.
  ref.readNotifier(currentWorkspaceProvider).leave(workspace);
  return {};
}

// The status is not looked at here: a reply without a body reads as an empty list, exactly like a
// body whose list has no items.
template <class R, class T>
std::vector<T> readList(const api::Response<R>& reply, std::vector<T> R::*items) {
  return reply.body ? (*reply.body).*items : std::vector<T>{};
}

// The shapes of most of the calls below: one request whose reply answers
// only with its status, with its list, or with the record it made. Each
// starts the request at once (`start(done)`, as send takes it). A caller
// that checks its arguments first stays a coroutine itself, so that its
// refusal fails its Task rather than throwing at its caller; it awaits a
// named Task (GCC 12 destroys the call's lambda twice in a plain
// `co_return co_await helper(...)`).
template <class R, class Start>
Task<bool> repliedWith(int status, Start start) {
  const auto reply = co_await send<R>(std::move(start));
  // The match is exact, so a 200 where 204 is expected counts as false. The reply is not logged
  // and its body is not read; R only has to be the type that the started call delivers.
  co_return reply.statusCode == status;
}

// R and T are both deduced from the member pointer, so callers name no template arguments here,
// while repliedWith needs its R spelled out.
template <class R, class T, class Start>
Task<std::vector<T>> fetchList(std::vector<T> R::*items, Start start) {
  const auto reply = co_await send<R>(std::move(start));
  co_return readList(reply, items);
}

template <class R, class T, class Start>
Task<std::optional<T>> fetchAdded(std::optional<T> R::*item, Start start) {
  const auto reply = co_await send<R>(std::move(start));
  // An absent body and a body without the record both give nullopt, so a caller cannot tell the
  // two apart from the result.
  co_return reply.body ? (*reply.body).*item : std::nullopt;
}

// Whether the app list holds a value (not only loading, not failed).
std::optional<std::vector<App>> heldApps(Ref& ref) {
  // An error is refused even when a value is still present beside it. The list is returned as a
  // copy, so the caller can keep using it after invalidating appListProvider.
  const auto value = ref.read(appListProvider);
  if (value.isError() || !value.valueOrNull()) return std::nullopt;
  return *value.valueOrNull();
}

// The callback of HostAppListNotifier. It receives only a Ref, not the app that changed, so it
// names the whole family of app-to-host lists. The app list goes too, because its records carry a
// hostCount.
void invalidateAppsOfHosts(Ref& ref) {
  ref.invalidate(appHostListProvider);
  ref.invalidate(appListProvider);
}
// The mirror image for AppHostListNotifier: the host-to-app lists are invalidated, and again the
// app list for its hostCount.
void invalidateHostsOfApps(Ref& ref) {
  ref.invalidate(hostAppListProvider);
  ref.invalidate(appListProvider);
}

}  // namespace

// --- computers --------------------------------------------------------------

void HostListNotifier::setOnline(const std::string& id, bool online) {
  const Value& current = state();
  if (current.isLoading() || current.hasError() || !current.valueOrNull()) return;
  // Edits are made on a copy and published through setState in one go, so the current state is
  // never altered in place.
  List list = *current.valueOrNull();
  bool changed = false;
  for (api::Host& host : list) {
    // Both fields are optional. A host without an id matches nothing, and an unset online differs
    // from both true and false: setting false on an unset host is a change and gets published,
    // while setting true on one already true is skipped.
    if (host.id != id || host.online == std::optional<bool>(online)) continue;
    host.online = online;
    changed = true;
  }
  // Publishing only after a real change spares the state an update when the id is unknown or the
  // host already has that value.
  if (changed) setState(Value::data(std::move(list)));
}

Task<std::vector<api::Host>> HostListNotifier::getResourcesListInternal(Ref ref, ApiClient api,
                                                                   std::string ws) {
  // Must be read before the request is started. Taken after the await, it could include requests
  // sent in the meantime, and setFromReply would be told that this reply is newer than it is.
  const uint64_t sent = ref.readNotifier(permissionsProvider).requestSent();
  auto request = send<api::HostListWithPermissionsResponse>(
      [api, ws](auto done) { api->workspacesWorkspaceIdHostsGet(ws, std::move(done)); });
  auto reply = co_await request;
  // ref and ws are by-value parameters, so they live in the coroutine and are still valid after
  // the await, when the reply has to be matched to its workspace.
  co_return readPermittedList(ref, ws, sent, reply, &api::HostListWithPermissionsResponse::hosts, "hosts",
                              classLogger("HostListNotifier"));
}

Task<std::optional<api::Host>> HostListNotifier::addResourceInternal(Ref op, ApiClient api,
                                                                std::string ws, api::Host item) {
  // The new host is always sent as active, whatever the caller's item says; the copy leaves the
  // item itself unchanged.
  const api::Host body = item.copyWith({.active = true});
  auto request = send<api::HostResponse>(
      [api, ws, body](auto done) { api->workspacesWorkspaceIdHostsPost(ws, body, std::move(done)); });
  auto reply = co_await request;
  // Runs before the result is worked out, so the app list is refreshed even when the 200 reply
  // brings no record. A stale operation skips this step but still returns its result.
  if (reply.statusCode == 200 && op.isCurrent()) {
    // The first computer makes apps attachable: the app list shows it.
    if (const auto apps = heldApps(op);
        apps && (apps->empty() || std::none_of(apps->begin(), apps->end(), [](const App& a) {
                   return a.hostCount.value_or(0) > 0;
                 }))) {
      // Only the step from no hosts to the first one matters. Apps with host counts of unset and 0
      // trigger this, as does an empty list; counts of 0 and 2 do not, since one app already has a
      // host. A list that is not held is left alone.
      op.invalidate(appListProvider);
    }
  }
  // The order of these checks decides the result: a returned record wins before the status is
  // considered, then 409 gets its own message, then a 200 without a record counts as added but
  // unknown. What remains is logged and thrown.
  if (reply.body && reply.body->host) co_return reply.body->host;
  if (reply.statusCode == 409) throw std::runtime_error("Host with this name already exists in your workspace");
  if (reply.statusCode == 200) co_return std::nullopt;
  classLogger("HostListNotifier").error("Failed to add host: {}", statusAndBody(reply));
  throw std::runtime_error("Failed to add host");
}

Task<bool> HostListNotifier::editResourceInternal(Ref, ApiClient api, std::string ws, api::Host item) {
  // Since this is a coroutine, the exception ends up in the returned Task and no request is sent.
  // The check also guards the two dereferences below, which are undefined on an empty optional.
  if (!item.name || !item.id) throw std::invalid_argument("A computer needs an id and a name");
  // Only the name, multiSession and tags travel; a change to another field of the item, such as
  // active or online, is not sent by this call.
  const api::HostUpdateRequest body{
      .name = *item.name, .multiSession = item.multiSession, .tags = item.tags};
  const std::string id = *item.id;
  auto request = send<api::HostResponse>([api, ws, id, body](auto done) {
    api->workspacesWorkspaceIdHostsHostIdPut(ws, id, body, std::move(done));
  });
  auto reply = co_await request;
  // Success is 204 alone. The other outcomes throw, so this Task yields true or fails, and never
  // yields false.
  if (reply.statusCode == 204) co_return true;
  if (reply.statusCode == 409) throw std::runtime_error("Host with this name already exists in this workspace.");
  classLogger("HostListNotifier").error("Failed to edit host: {}", statusAndBody(reply));
  throw std::runtime_error("Something went wrong");
}

Task<bool> HostListNotifier::removeResourceInternal(Ref op, ApiClient api, std::string ws,
                                                    std::string id) {
  auto request = send<api::Untyped>([api, ws, id](auto done) {
    api->workspacesWorkspaceIdHostsHostIdDelete(ws, id, std::move(done));
  });
  auto reply = co_await request;
  // A refused removal is reported as false without a log entry or an exception, unlike a refused
  // add or edit of a host.
  if (reply.statusCode != 204) co_return false;
  if (op.isCurrent()) {
    // Removing a host can lower the hostCount of apps already held, so that list is invalidated.
    // An empty or unheld list has no counts to correct. The removal reports true whether or not
    // this step ran.
    if (const auto apps = heldApps(op); apps && !apps->empty()) op.invalidate(appListProvider);
  }
  co_return true;
}

// --- apps -------------------------------------------------------------------

Task<std::vector<App>> AppListNotifier::getResourcesListInternal(Ref ref, ApiClient api,
                                                                 std::string ws) {
  // Taken ahead of send for the same reason as in the host list: the number has to describe the
  // moment of sending.
  const uint64_t sent = ref.readNotifier(permissionsProvider).requestSent();
  auto request = send<api::AppListWithPermissionsResponse>(
      [api, ws](auto done) { api->workspacesWorkspaceIdAppsGet(ws, std::move(done)); });
  auto reply = co_await request;
  co_return readPermittedList(ref, ws, sent, reply, &api::AppListWithPermissionsResponse::apps, "apps",
                              classLogger("AppListNotifier"));
}

Task<bool> AppListNotifier::editResourceInternal(Ref, ApiClient api, std::string ws, App item) {
  if (!item.id) throw std::invalid_argument("An app needs an id");
  // An unset cmd or iconUrl is sent as an empty string and unset tags as an empty list, while the
  // name is passed on as it is. A caller changing one field should therefore start from the
  // complete app, or the unset fields go out empty.
  const api::AppUpdateRequest body{.name = item.name,
                                   .cmd = item.cmd.value_or(""),
                                   .iconUrl = item.iconUrl.value_or(""),
                                   .tags = item.tags.value_or(std::vector<std::string>{})};
  const std::string id = *item.id;
  auto request = send<api::AppResponse>([api, ws, id, body](auto done) {
    api->workspacesWorkspaceIdAppsAppIdPut(ws, id, body, std::move(done));
  });
  auto reply = co_await request;
  // As with hosts, this yields true or throws; the name conflict has its own message so that it
  // can be told from other failures.
  if (reply.statusCode == 204) co_return true;
  if (reply.statusCode == 409) throw std::runtime_error("App with this name already exists.");
  classLogger("AppListNotifier").error("Failed to edit app: {}", statusAndBody(reply));
  throw std::runtime_error("Could not update.");
}

Task<bool> AppListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                   std::string id) {
  // Deleting an app is answered with 200, not the 204 of the host and member deletions. The status
  // has to match the endpoint, or a completed removal would be reported as false.
  return repliedWith<api::Untyped>(200, [api, ws, id](auto done) {
    api->workspacesWorkspaceIdAppsAppIdDelete(ws, id, std::move(done));
  });
}

// --- members ----------------------------------------------------------------

Task<std::vector<Member>> MemberListNotifier::getResourcesListInternal(Ref ref, ApiClient api,
                                                                       std::string ws) {
  // The third list whose reply carries permissions, so the number is again fixed before the
  // request leaves.
  const uint64_t sent = ref.readNotifier(permissionsProvider).requestSent();
  auto request = send<api::MemberListWithPermissionsResponse>(
      [api, ws](auto done) { api->workspacesWorkspaceIdMembersGet(ws, std::move(done)); });
  auto reply = co_await request;
  co_return readPermittedList(ref, ws, sent, reply, &api::MemberListWithPermissionsResponse::members,
                              "workspace members", classLogger("MemberListNotifier"));
}

Task<std::optional<Member>> MemberListNotifier::addResourceInternal(Ref, ApiClient api,
                                                                    std::string ws, Member item) {
  auto request = send<api::MemberResponse>([api, ws, item](auto done) {
    api->workspacesWorkspaceIdMembersPost(ws, item, std::move(done));
  });
  auto reply = co_await request;
  // Success is whatever isSuccessful accepts rather than one fixed code. A successful reply
  // without a record gives nullopt; a failed one is logged and thrown, so nullopt does not mean
  // failure here.
  if (reply.isSuccessful()) {
    co_return reply.body ? reply.body->member : std::nullopt;
  }
  classLogger("MemberListNotifier").error("Failed to add member: {}", statusAndBody(reply));
  throw std::runtime_error("Failed to add member.");
}

Task<bool> MemberListNotifier::editResourceInternal(Ref, ApiClient api, std::string ws,
                                                    Member item) {
  // The id goes into the path and the whole member into the body; both are captured by value, so
  // the request does not depend on this function's parameters after it returns.
  const std::string id = item.id;
  return repliedWith<api::MemberResponse>(204, [api, ws, id, item](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdPut(ws, id, item, std::move(done));
  });
}

Task<bool> MemberListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                      std::string id) {
  return repliedWith<api::MemberListResponse>(204, [api, ws, id](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdDelete(ws, id, std::move(done));
  });
}

// --- invitations ------------------------------------------------------------

Task<std::vector<Invitation>> InvitationListNotifier::getResourcesListInternal(Ref, ApiClient api,
                                                                               std::string ws) {
  // This reply is read for its list only: no request number is taken, and neither the permissions
  // nor the current workspace are touched.
  return fetchList(&api::InvitationListResponse::invitations, [api, ws](auto done) {
    api->workspacesWorkspaceIdInvitationsGet(ws, std::move(done));
  });
}

Task<std::optional<Invitation>> InvitationListNotifier::addResourceInternal(Ref, ApiClient api,
                                                                            std::string ws,
                                                                            Invitation item) {
  // No status check and no exception of its own: the result is the invitation in the reply, or
  // nullopt when there is none.
  return fetchAdded(&api::InvitationResponse::invitation, [api, ws, item](auto done) {
    api->workspacesWorkspaceIdInvitationsPost(ws, item, std::move(done));
  });
}

Task<bool> InvitationListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                          std::string id) {
  // Invitations are deleted with 200 as the expected answer, like apps.
  return repliedWith<api::InvitationListResponse>(200, [api, ws, id](auto done) {
    api->workspacesWorkspaceIdInvitationsInvitationIdDelete(ws, id, std::move(done));
  });
}

// --- apps of a computer and computers of an app -----------------------------

HostAppListNotifier::HostAppListNotifier(const std::string& hostId)
    : AbstractWorkspaceResourceListFamilyNotifier(hostId, invalidateAppsOfHosts) {}

Task<std::vector<App>> HostAppListNotifier::getResourcesListInternal(Ref, ApiClient api,
                                                                     std::string ws) {
  // arg() is evaluated while the capture is built, so the lambda holds its own copy of the host id
  // and does not reach back into the notifier. The other link lists below do the same.
  return fetchList(&api::AppListResponse::apps, [api, ws, host = arg()](auto done) {
    api->workspacesWorkspaceIdHostsHostIdAppsGet(ws, host, std::move(done));
  });
}

Task<std::optional<App>> HostAppListNotifier::addResourceInternal(Ref, ApiClient api,
                                                                  std::string ws, App item) {
  return fetchAdded(&api::AppResponse::app, [api, ws, host = arg(), item](auto done) {
    api->workspacesWorkspaceIdHostsHostIdAppsPost(ws, host, item, std::move(done));
  });
}

Task<bool> HostAppListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                       std::string id) {
  // The id is the app's and the host comes from arg(). The path names both, in the order host then
  // app; AppHostListNotifier passes them the other way round. Both are strings, so the compiler
  // would not catch a swap.
  return repliedWith<api::AppResponse>(204, [api, ws, host = arg(), id](auto done) {
    api->workspacesWorkspaceIdHostsHostIdAppsAppIdDelete(ws, host, id, std::move(done));
  });
}

// The app id becomes the arg() of this list, and the base class gets the callback for the other
// side of the link.
AppHostListNotifier::AppHostListNotifier(const std::string& appId)
    : AbstractWorkspaceResourceListFamilyNotifier(appId, invalidateHostsOfApps) {}

Task<std::vector<api::Host>> AppHostListNotifier::getResourcesListInternal(Ref, ApiClient api,
                                                                      std::string ws) {
  return fetchList(&api::HostListResponse::hosts, [api, ws, app = arg()](auto done) {
    api->workspacesWorkspaceIdAppsAppIdHostsGet(ws, app, std::move(done));
  });
}

Task<std::optional<api::Host>> AppHostListNotifier::addResourceInternal(Ref, ApiClient api,
                                                                   std::string ws, api::Host item) {
  return fetchAdded(&api::HostResponse::host, [api, ws, app = arg(), item](auto done) {
    api->workspacesWorkspaceIdAppsAppIdHostsPost(ws, app, item, std::move(done));
  });
}

Task<bool> AppHostListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                       std::string id) {
  // Here arg() is the app and the id is the host's, so the app comes first in the call.
  return repliedWith<api::HostListResponse>(204, [api, ws, app = arg(), id](auto done) {
    api->workspacesWorkspaceIdAppsAppIdHostsHostIdDelete(ws, app, id, std::move(done));
  });
}

// --- members of a computer and computers of a member ------------------------

HostMemberListNotifier::HostMemberListNotifier(const std::string& hostId)
    : AbstractWorkspaceResourceListFamilyNotifier(
          hostId, [](Ref& ref) { ref.invalidate(memberHostListProvider); }) {}

Task<std::vector<Member>> HostMemberListNotifier::getResourcesListInternal(Ref, ApiClient api,
                                                                           std::string ws) {
  return fetchList(&api::MemberListResponse::members, [api, ws, host = arg()](auto done) {
    api->workspacesWorkspaceIdHostsHostIdMembersGet(ws, host, std::move(done));
  });
}

Task<bool> HostMemberListNotifier::editResourceInternal(Ref, ApiClient api, std::string ws,
                                                        Member item) {
  // The member's own id fills the path while the full record is sent as the body, so the two
  // cannot disagree.
  return repliedWith<api::MemberResponse>(204, [api, ws, host = arg(), item](auto done) {
    api->workspacesWorkspaceIdHostsHostIdMembersMemberIdPut(ws, host, item.id, item,
                                                            std::move(done));
  });
}

Task<bool> HostMemberListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                          std::string id) {
  return repliedWith<api::MemberResponse>(204, [api, ws, host = arg(), id](auto done) {
    api->workspacesWorkspaceIdHostsHostIdMembersMemberIdDelete(ws, host, id, std::move(done));
  });
}

Task<bool> HostMemberListNotifier::bulkEditResourceInternal(Ref, ApiClient api, std::string ws,
                                                            List items) {
  // front() below is undefined on an empty vector, so an empty selection has to be refused first.
  // Being in a coroutine, the refusal fails the Task instead of throwing at the caller.
  if (items.empty()) throw std::invalid_argument("Nothing selected");
  const std::string host = arg();
  const auto ids = getResourcesIds(items);
  // One record is sent for the whole selection. With members A, B and C selected, the ids of all
  // three go out with A's record as the body, so the wanted settings must be in the first item.
  const Member body = items.front();
  auto saved = repliedWith<api::MemberResponse>(204, [api, ws, host, ids, body](auto done) {
    api->workspacesWorkspaceIdHostsHostIdMembersBulkPut(ws, host, ids, body, std::move(done));
  });
  co_return co_await saved;
}

Task<bool> HostMemberListNotifier::bulkRemoveResourceInternal(Ref, ApiClient api, std::string ws,
                                                              List items) {
  // Only ids are sent and no record is taken from the items, so this needs no look at the first
  // item and can return the helper's Task directly.
  const std::string host = arg();
  const auto ids = getResourcesIds(items);
  return repliedWith<api::MemberResponse>(204, [api, ws, host, ids](auto done) {
    api->workspacesWorkspaceIdHostsHostIdMembersBulkDelete(ws, host, ids, std::move(done));
  });
}

// Changes to a member's hosts make the host-to-member lists outdated. Unlike the app pair, neither
// side of this pair invalidates a main list.
MemberHostListNotifier::MemberHostListNotifier(const std::string& memberId)
    : AbstractWorkspaceResourceListFamilyNotifier(
          memberId, [](Ref& ref) { ref.invalidate(hostMemberListProvider); }) {}

Task<std::vector<api::Host>> MemberHostListNotifier::getResourcesListInternal(Ref, ApiClient api,
                                                                         std::string ws) {
  return fetchList(&api::HostListResponse::hosts, [api, ws, member = arg()](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdHostsGet(ws, member, std::move(done));
  });
}

Task<std::optional<api::Host>> MemberHostListNotifier::addResourceInternal(Ref, ApiClient api,
                                                                      std::string ws, api::Host item) {
  return fetchAdded(&api::HostResponse::host, [api, ws, member = arg(), item](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdHostsPost(ws, member, item, std::move(done));
  });
}

Task<bool> MemberHostListNotifier::editResourceInternal(Ref, ApiClient api, std::string ws,
                                                        api::Host item) {
  // Copied out of the notifier before the request starts, so the lambda owns the member id, the
  // host id and the record it sends.
  const std::string member = arg();
  const std::string id = item.id.value_or("");
  return repliedWith<api::HostResponse>(204, [api, ws, member, id, item](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdHostsHostIdPut(ws, member, id, item, std::move(done));
  });
}

Task<bool> MemberHostListNotifier::removeResourceInternal(Ref, ApiClient api, std::string ws,
                                                          std::string id) {
  // The link is addressed from the member's side: arg() is the member and the id is the host to
  // detach.
  return repliedWith<api::HostResponse>(204, [api, ws, member = arg(), id](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdHostsHostIdDelete(ws, member, id, std::move(done));
  });
}

Task<bool> MemberHostListNotifier::bulkEditResourceInternal(Ref, ApiClient api, std::string ws,
                                                            List items) {
  // Same precondition as the bulk edit of a host's members: at least one item, checked before
  // front() is read.
  if (items.empty()) throw std::invalid_argument("Nothing selected");
  const std::string member = arg();
  const auto ids = getResourcesIds(items);
  // The first host stands for all: its record is the body applied to each id in the list, and
  // differences in the later items are not sent.
  const api::Host body = items.front();
  auto saved = repliedWith<api::HostResponse>(204, [api, ws, member, ids, body](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdHostsBulkPut(ws, member, ids, body, std::move(done));
  });
  co_return co_await saved;
}

Task<bool> MemberHostListNotifier::bulkRemoveResourceInternal(Ref, ApiClient api, std::string ws,
                                                              List items) {
  // The ids and the member id are gathered before the lambda is built, so the item list itself is
  // not carried into the request.
  const std::string member = arg();
  const auto ids = getResourcesIds(items);
  return repliedWith<api::HostResponse>(204, [api, ws, member, ids](auto done) {
    api->workspacesWorkspaceIdMembersMemberIdHostsBulkDelete(ws, member, ids, std::move(done));
  });
}

}  // namespace velmora::providers
