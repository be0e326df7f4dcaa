// The user's workspaces, the current workspace and the caller's permissions
// in it, and lookups of one app or member by id.
#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "platform/state/provider.h"

namespace velmora::providers {

// The failure of a lookup by id that found nothing.
class NoElementError : public std::runtime_error {
 public:
  NoElementError() : std::runtime_error("No element") {}
};

inline constexpr char kLastWorkspaceKey[] = "last_workspace";

class WorkspaceListNotifier : public state::AsyncNotifier<std::vector<api::Workspace>> {
 public:
  WorkspaceListNotifier();
  state::Task<std::vector<api::Workspace>> build(state::Ref ref) override;

  // The created workspace (appended to the list), or none.
  state::Task<std::optional<api::Workspace>> addWorkspace(api::Workspace workspace);
  // Renames; the list is left as it is (callers invalidate it).
  state::Task<void> editWorkspace(api::Workspace workspace);
  // Optimistic: gone from the list at once, back when the backend refuses.
  state::Task<bool> removeWorkspace(std::string workspaceId);

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

// The current workspace's id, or none when the user has none. The choice is
// kept per signed-in user under "last_workspace" and used only while the
// workspace list still holds it.
class CurrentWorkspaceNotifier : public state::AsyncNotifier<std::optional<std::string>> {
 public:
  CurrentWorkspaceNotifier();
  state::Task<std::optional<std::string>> build(state::Ref ref) override;
  // An id is stored and becomes current; none forgets the choice and falls
  // back to the first workspace of the list.
  void setCurrent(std::optional<std::string> workspaceId);
  // A list of `workspaceId` came without the caller's permissions: the user
  // no longer belongs to it. It is left (setCurrent with none) once, and
  // the fallback passes over it for as long as this sign-in lasts (or until
  // the user chooses it again), so a backend that still lists it cannot
  // make the lists reload without end.
  void leave(const std::string& workspaceId);

 private:
  std::optional<std::string> storedChoice(state::Ref& ref) const;
  void storeChoice(state::Ref& ref, const std::optional<std::string>& workspaceId);

  std::shared_ptr<spdlog::logger> logger_;
  // Workspaces left during the sign-in of `leftWith_`'s client.
  std::set<std::string> left_;
  std::weak_ptr<const void> leftWith_;
};

class PermissionsNotifier : public state::Notifier<std::optional<api::WorkspacePermissions>> {
 public:
  // None at first and after every change of the API client (a sign-in).
  std::optional<api::WorkspacePermissions> build(state::Ref ref) override;
  // Sets them outright: replies to requests sent before no longer apply.
  void setPermissions(std::optional<api::WorkspacePermissions> permissions);

  // The list replies carry the caller's permissions, and they come back in
  // any order. A list takes a number as it sends its request; the reply
  // sets the permissions only when no reply to a later request has (a late
  // answer to an earlier request holds older rights). Answers whether it
  // applied.
  uint64_t requestSent() { return ++sent_; }
  bool setFromReply(uint64_t request, std::optional<api::WorkspacePermissions> permissions);

 private:
  uint64_t sent_ = 0;
  // The latest request whose reply (or a direct set) gave the permissions.
  uint64_t applied_ = 0;
};

extern const state::AsyncNotifierProvider<WorkspaceListNotifier> workspaceListProvider;
extern const state::AsyncNotifierProvider<CurrentWorkspaceNotifier> currentWorkspaceProvider;
extern const state::NotifierProvider<PermissionsNotifier> permissionsProvider;
extern const state::FutureProviderFamily<api::App, std::string> appProvider;
extern const state::FutureProviderFamily<api::Member, std::string> memberProvider;

// Reads the sign-in's chain in its order (the sign-in, the client, the
// workspace list, the current workspace), so that each has taken a change
// below it before it answers, and tells whether the current workspace's
// value is this sign-in's. A change reaches the next provider at once but
// the ones after it only when the container's posted rebuilds run, and the
// sign-in's own listeners hear of it before the client does; a read in
// between answers a value decided without it, such as the empty lists of
// before a sign-in. False while the sign-in has not reached the client or
// the current workspace still loads; the current workspace's listeners hear
// of each step. Call before reading what follows the current workspace.
bool ReadWorkspaceChain(state::ProviderContainer& container);

}  // namespace velmora::providers
