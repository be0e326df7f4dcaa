// The workspace's computers, apps, members and invitations, and the lists
// attached to one computer, app or member.
#pragma once

#include <string>

#include "common_code/src/providers/resource_list_notifier.h"

namespace velmora::providers {

// Its changes reach beyond the host list: adding or removing a host may invalidate
// appListProvider, while editing one or calling setOnline does not.
class HostListNotifier : public AbstractWorkspaceResourceListNotifier<api::Host> {
 public:
  // A computer's online state as this computer learned it (hosting it
  // started or ended here), in the list every view reads, before the
  // backend's next answer. Nothing happens while the list is not loaded or
  // when it already says so.
  void setOnline(const std::string& id, bool online);

 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  // Yields the created host, or nullopt when a 200 reply carries no record. A name already taken
  // and other failures surface as exceptions from the Task.
  state::Task<std::optional<api::Host>> addResourceInternal(state::Ref op, ApiClient api,
                                                            std::string ws, api::Host item) override;
  // The item must have both an id and a name, or the Task fails with invalid_argument before
  // anything is sent.
  state::Task<bool> editResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                         api::Host item) override;
  // Yields false when the backend does not answer 204, so callers have to check the result as well
  // as catch exceptions.
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
};

// Reads, edits and removes apps; it has no add override of its own. Apps are attached to hosts
// through HostAppListNotifier and AppHostListNotifier.
class AppListNotifier : public AbstractWorkspaceResourceListNotifier<api::App> {
 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  // Needs an app id. Refusals by the backend arrive as exceptions, whereas a refused removal
  // arrives as false.
  state::Task<bool> editResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                         api::App item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
};

// Only adding a member reports a refusal by throwing; a refused edit or removal is a false result.
class MemberListNotifier : public AbstractWorkspaceResourceListNotifier<api::Member> {
 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  state::Task<std::optional<api::Member>> addResourceInternal(state::Ref op, ApiClient api,
                                                              std::string ws,
                                                              api::Member item) override;
  // Sends the member as given, without checking its fields first.
  state::Task<bool> editResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                         api::Member item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
};

// Invitations can be listed, created and removed; there is no edit override. Its three requests go
// through the shared helpers, so a refused removal is false rather than an exception.
class InvitationListNotifier : public AbstractWorkspaceResourceListNotifier<api::Invitation> {
 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  state::Task<std::optional<api::Invitation>> addResourceInternal(state::Ref op, ApiClient api,
                                                                  std::string ws,
                                                                  api::Invitation item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
};

// The apps of one host. A family notifier is built per key, so these methods take no host id: it
// is fixed at construction and read through arg().
class HostAppListNotifier : public AbstractWorkspaceResourceListFamilyNotifier<api::App> {
 public:
  // Also registers the callback that invalidates the app-to-host lists and the main app list.
  explicit HostAppListNotifier(const std::string& hostId);

 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  state::Task<std::optional<api::App>> addResourceInternal(state::Ref op, ApiClient api,
                                                           std::string ws, api::App item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
};

// The same links as HostAppListNotifier seen from the app, so a change made through one has to
// reach the other by invalidation.
class AppHostListNotifier : public AbstractWorkspaceResourceListFamilyNotifier<api::Host> {
 public:
  explicit AppHostListNotifier(const std::string& appId);

 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  // The item is the host to attach. The reply's record is the result, with nullopt if the reply
  // has none.
  state::Task<std::optional<api::Host>> addResourceInternal(state::Ref op, ApiClient api,
                                                            std::string ws, api::Host item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
};

// The members who belong to one host. Links are edited and removed here, singly or in bulk; the
// add override is on MemberHostListNotifier.
class HostMemberListNotifier : public AbstractWorkspaceResourceListFamilyNotifier<api::Member> {
 public:
  // The key is the host id; the registered callback invalidates the lists of hosts per member.
  explicit HostMemberListNotifier(const std::string& hostId);

 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  state::Task<bool> editResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                         api::Member item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
  // Applies the first item's record to all the items, so the list must not be empty and the first
  // item must hold the intended values.
  state::Task<bool> bulkEditResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                             List items) override;
  // Uses the items only for their ids; the other fields have no effect on the request.
  state::Task<bool> bulkRemoveResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                               List items) override;
};

// The hosts of one member, and the side of the pair that can add a link as well as edit and remove
// it.
class MemberHostListNotifier : public AbstractWorkspaceResourceListFamilyNotifier<api::Host> {
 public:
  explicit MemberHostListNotifier(const std::string& memberId);

 protected:
  state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api, std::string ws) override;
  state::Task<std::optional<api::Host>> addResourceInternal(state::Ref op, ApiClient api,
                                                            std::string ws, api::Host item) override;
  // Edits the host as linked to this member, through the member's own path; HostListNotifier edits
  // the host record itself.
  state::Task<bool> editResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                         api::Host item) override;
  state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                           std::string id) override;
  // An empty list fails the Task with invalid_argument. Otherwise the result is true only for a
  // 204 answer covering the whole request, with no result per item.
  state::Task<bool> bulkEditResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                             List items) override;
  state::Task<bool> bulkRemoveResourceInternal(state::Ref op, ApiClient api, std::string ws,
                                               List items) override;
};

// Declared extern so that all users share the one object defined in the source file, rather than
// each getting a const copy of its own.
extern const state::AsyncNotifierProvider<HostListNotifier> hostListProvider;
extern const state::AsyncNotifierProvider<AppListNotifier> appListProvider;
extern const state::AsyncNotifierProvider<MemberListNotifier> memberListProvider;
extern const state::AsyncNotifierProvider<InvitationListNotifier> invitationListProvider;
// A family needs a key before it names a list: here a host id, in the next one an app id. Both are
// plain strings, so passing the wrong kind of id still compiles.
extern const state::AsyncNotifierProviderFamily<HostAppListNotifier, std::string> hostAppListProvider;
extern const state::AsyncNotifierProviderFamily<AppHostListNotifier, std::string> appHostListProvider;
extern const state::AsyncNotifierProviderFamily<HostMemberListNotifier, std::string>
    hostMemberListProvider;
extern const state::AsyncNotifierProviderFamily<MemberHostListNotifier, std::string>
    memberHostListProvider;

}  // namespace velmora::providers
