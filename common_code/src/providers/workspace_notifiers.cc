/*
 * Carries a sign-in down to a usable workspace: the API client feeds the workspace list, and the
 * list decides which workspace id is current. Each build watches the step above it, so a new
 * client reloads the list and a new list checks the current id again. Edits go to the backend
 * through the list notifier, which also adjusts its own value. Permissions stand beside this
 * chain: they are reset with the client and then filled from numbered replies, so that the order
 * of sending counts and not the order of arrival.
 */
#include "common_code/src/providers/workspace_notifiers.h"

#include <algorithm>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/login/auth_state.h"
#include "common_code/src/providers/request.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/state/named_logger.h"

namespace velmora::providers {

using api::Workspace;
using state::AsyncValue;
using state::Ref;
using state::Task;

const state::AsyncNotifierProvider<WorkspaceListNotifier> workspaceListProvider(
    "workspaceListProvider");
const state::AsyncNotifierProvider<CurrentWorkspaceNotifier> currentWorkspaceProvider(
    "currentWorkspaceProvider");
const state::NotifierProvider<PermissionsNotifier> permissionsProvider("permissionsProvider");

// Looks the app up in the watched list instead of asking the backend for it, so the answer follows
// the list. If the list fails, its own error comes out here; NoElementError means that the list
// loaded without this id.
const state::FutureProviderFamily<api::App, std::string> appProvider(
    "appProvider", [](Ref ref, std::string id) -> Task<api::App> {
      const auto apps = co_await ref.watchFuture(appListProvider);
      for (const auto& app : apps) {
        if (app.id == id) co_return app;
      }
      throw NoElementError();
    });

const state::FutureProviderFamily<api::Member, std::string> memberProvider(
    "memberProvider", [](Ref ref, std::string id) -> Task<api::Member> {
      // Works as appProvider does, over the member list.
      const auto members = co_await ref.watchFuture(memberListProvider);
      for (const auto& member : members) {
        if (member.id == id) co_return member;
      }
      throw NoElementError();
    });

// --- workspace list ---------------------------------------------------------

WorkspaceListNotifier::WorkspaceListNotifier() : logger_(state::namedLogger("WorkspaceListNotifier")) {}

Task<std::vector<Workspace>> WorkspaceListNotifier::build(Ref ref) {
  auto api = co_await ref.watchFuture(api::apiProvider);
  logger_->info("Rebuilding workspaces list");
  // Without a client there is nobody to ask for, which is an empty list and not an error.
  if (!api) co_return std::vector<Workspace>{};
  auto request = send<api::WorkspaceListResponse>(
      [api](auto done) { api->workspacesGet(std::move(done)); });
  auto reply = co_await request;
  // The body is looked at before the status, so the status decides only when there is no decoded
  // body: 200 then gives an empty list, and 500 throws HttpError(500).
  if (reply.body) co_return reply.body->workspaces;
  if (reply.statusCode != 200) {
    logger_->error("Failed to get workspaces: {}", statusAndBody(reply));
    throw HttpError(reply.statusCode, std::to_string(reply.statusCode));
  }
  co_return std::vector<Workspace>{};
}

Task<std::optional<Workspace>> WorkspaceListNotifier::addWorkspace(Workspace workspace) {
  // Taken before the first co_await, so that it stands for the build this call began in; the state
  // changes below go through it.
  Ref op = operationRef();
  auto api = co_await op.readFuture(api::apiProvider);
  if (!api) {
    setState(op, AsyncValue<std::vector<Workspace>>::data({}));
    co_return std::nullopt;
  }
  std::optional<std::string> idToken;
  // The callback may be unset, and it may answer none; in both cases the workspace is posted
  // without a token.
  if (const auto& user = workspaceStateSettings().user; user.identityToken) {
    idToken = co_await user.identityToken(op);
  }
  const Workspace body = workspace.copyWith({.idToken = idToken});
  auto request = send<api::WorkspaceResponse>(
      [api, body](auto done) { api->workspacesPost(body, std::move(done)); });
  auto reply = co_await request;
  if (reply.statusCode != 200) {
    logger_->error("Failed to create workspace: {}", statusAndBody(reply));
    throw std::runtime_error(reply.statusCode == 409 ? "A workspace with this name already exists."
                                                     : "Failed to create workspace");
  }
  // A success that brings no workspace back leaves the list untouched, as there is nothing to
  // append.
  if (!reply.body || !reply.body->workspace) co_return std::nullopt;
  const Workspace created = *reply.body->workspace;
  // The append is skipped once the operation is no longer current, but the caller still gets the
  // created workspace. Awaiting future() lets a list that is still loading finish first, so the
  // new entry is added to the loaded list.
  if (op.isCurrent()) {
    auto list = co_await future();
    list.push_back(created);
    setState(op, AsyncValue<std::vector<Workspace>>::data(std::move(list)));
  }
  co_return created;
}

Task<void> WorkspaceListNotifier::editWorkspace(Workspace workspace) {
  Ref op = operationRef();
  auto api = co_await op.readFuture(api::apiProvider);
  if (!api) {
    setState(op, AsyncValue<std::vector<Workspace>>::data({}));
    co_return;
  }
  const api::WorkspaceUpdateRequest body{.name = workspace.name, .iconUrl = workspace.iconUrl};
  const std::string id = workspace.id.value_or("");
  auto request = send<api::Untyped>(
      [api, id, body](auto done) { api->workspacesWorkspaceIdPut(id, body, std::move(done)); });
  auto reply = co_await request;
  // Only 204 counts as success here, unlike the 200 expected by the create and delete calls.
  if (reply.statusCode == 204) co_return;
  logger_->error("Failed to update workspace: {}", statusAndBody(reply));
  throw std::runtime_error(reply.statusCode == 409 ? "A workspace with this name already exists."
                                                   : "Failed to update workspace");
}

Task<bool> WorkspaceListNotifier::removeWorkspace(std::string workspaceId) {
  Ref op = operationRef();
  auto api = co_await op.readFuture(api::apiProvider);
  if (!api) co_return false;
  // Awaiting a list that failed to load throws. That skips only the local removal: it is logged,
  // and the delete request is still sent.
  try {
    auto list = co_await future();
    std::erase_if(list, [&](const Workspace& w) { return w.id == workspaceId; });
    setState(op, AsyncValue<std::vector<Workspace>>::data(std::move(list)));
  } catch (const std::exception&) {
    logger_->error("Workspace not found: {}", workspaceId);
  }
  std::optional<api::Response<api::Untyped>> reply;
  std::exception_ptr failure;
  try {
    auto request = send<api::Untyped>([api, workspaceId](auto done) {
      api->workspacesWorkspaceIdDelete(workspaceId, std::move(done));
    });
    reply = co_await request;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Whatever stopped the request, the workspace comes back.
    ref().invalidateSelf();
    std::rethrow_exception(failure);
  }
  if (reply->statusCode == 200) co_return true;
  // Any status but 200 ends up here, and the reload brings back the entry removed above. A 400
  // then throws a message meant for the user, while other statuses, such as 500, are logged and
  // answer false.
  ref().invalidateSelf();
  if (reply->statusCode == 400) {
    logger_->info("Failed to delete workspace (still active): {}", reply->statusCode);
    throw HttpError(400,
                    "This workspace has an active subscription. Please cancel the subscription "
                    "first.");
  }
  logger_->error("Failed to delete workspace: {}", statusAndBody(*reply));
  co_return false;
}

// --- current workspace ------------------------------------------------------

CurrentWorkspaceNotifier::CurrentWorkspaceNotifier()
    : logger_(state::namedLogger("CurrentWorkspaceNotifier")) {}

// The choices are kept as {"<subject>": "<workspace id>"} under the key, so
// that one user's choice never becomes another's.
std::optional<std::string> CurrentWorkspaceNotifier::storedChoice(Ref& ref) const {
  const auto& user = workspaceStateSettings().user;
  // The callback may be unset; that counts as nobody signed in, and then no choice is read.
  const auto subject = user.subject ? user.subject(ref) : std::nullopt;
  if (!subject) return std::nullopt;
  const auto stored = workspacePreferences().get(kLastWorkspaceKey);
  // Preferences may hold another shape under this key. Anything but an object with a string for
  // this user counts as no choice.
  if (!stored.is_object()) return std::nullopt;
  auto it = stored.find(*subject);
  if (it == stored.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void CurrentWorkspaceNotifier::storeChoice(Ref& ref, const std::optional<std::string>& workspaceId) {
  const auto& user = workspaceStateSettings().user;
  const auto subject = user.subject ? user.subject(ref) : std::nullopt;
  if (!subject) return;
  auto& prefs = workspacePreferences();
  // The whole object is read, changed for one user and written back, so the other users' entries
  // survive. Forgetting the only entry of {"user-1": "ws-1"} leaves an empty object, and then the
  // key itself is removed.
  auto stored = prefs.get(kLastWorkspaceKey);
  if (!stored.is_object()) stored = nlohmann::ordered_json::object();
  if (workspaceId) {
    stored[*subject] = *workspaceId;
  } else {
    stored.erase(*subject);
  }
  if (stored.empty()) {
    prefs.remove(kLastWorkspaceKey);
  } else {
    prefs.set(kLastWorkspaceKey, std::move(stored));
  }
}

Task<std::optional<std::string>> CurrentWorkspaceNotifier::build(Ref ref) {
  const auto saved = storedChoice(ref);
  if (!saved) logger_->info("Saved id: null");
  // The list decides whether a stored choice is still this user's; a change
  // of the list (or of the user, through it) checks again.
  const auto workspaces = co_await ref.watchFuture(workspaceListProvider);
  logger_->info("Workspaces list changed, rebuilding current workspace");
  // What was left belongs to the sign-in that left it.
  const auto api = ref.read(api::apiProvider);
  const std::shared_ptr<const void> client =
      api.valueOrNull() ? std::shared_ptr<const void>(*api.valueOrNull()) : nullptr;
  // The client's identity marks the sign-in. leftWith_ is weak, so it does not keep an old client
  // alive, and once that client is gone lock() gives null, which differs from any new client.
  // Without a client the set is cleared as well.
  if (!client || client != leftWith_.lock()) {
    left_.clear();
    leftWith_ = client;
  }
  // The same test serves the stored choice and the fallback. With ws-1 and ws-2 listed and ws-1
  // left, a stored ws-1 is refused and ws-2 is taken and stored in its place.
  auto usable = [&](const Workspace& w) { return w.id && !left_.count(*w.id); };
  if (saved && std::any_of(workspaces.begin(), workspaces.end(), [&](const Workspace& w) {
        return w.id == saved && usable(w);
      })) {
    co_return saved;
  }
  const auto first = std::find_if(workspaces.begin(), workspaces.end(), usable);
  if (first == workspaces.end()) {
    // No workspace can be used, so the stale choice is forgotten and not tried again at the next
    // start.
    if (saved) storeChoice(ref, std::nullopt);
    co_return std::nullopt;
  }
  const std::string id = *first->id;
  storeChoice(ref, id);
  logger_->info("Saving current workspace: {}", id);
  co_return id;
}

void CurrentWorkspaceNotifier::setCurrent(std::optional<std::string> workspaceId) {
  // Stored before the state changes, because with none the rebuild reads the stored choice again
  // and must find it gone. An id needs no rebuild and is published directly below.
  storeChoice(ref(), workspaceId);
  if (!workspaceId) {
    logger_->info("Saving current workspace: null");
    ref().invalidateSelf();
    return;
  }
  left_.erase(*workspaceId);  // chosen again: it is asked about again
  logger_->info("Saving current workspace: {}", *workspaceId);
  setState(AsyncValue<std::optional<std::string>>::data(std::move(workspaceId)));
}

void CurrentWorkspaceNotifier::leave(const std::string& workspaceId) {
  // The id enters left_ before setCurrent starts the rebuild, so the fallback already passes over
  // it. A second call for the same id changes nothing, which keeps several lists from each
  // starting a reload.
  if (!left_.insert(workspaceId).second) return;  // the other lists found it too
  setCurrent(std::nullopt);
}

// --- permissions ------------------------------------------------------------

std::optional<api::WorkspacePermissions> PermissionsNotifier::build(Ref ref) {
  (void)ref.watch(api::apiProvider);
  // The client's value is not used; it is watched only so that a change of it runs this build
  // again.
  return std::nullopt;
}

void PermissionsNotifier::setPermissions(std::optional<api::WorkspacePermissions> permissions) {
  // Marks every number handed out so far as settled. After three requests applied_ becomes 3, so
  // replies 1 to 3 are refused and reply 4 is the next that can apply.
  applied_ = sent_;
  setState(std::move(permissions));
}

bool PermissionsNotifier::setFromReply(uint64_t request, std::optional<api::WorkspacePermissions> permissions) {
  // If reply 2 arrives before reply 1, applied_ is 2 and reply 1 is dropped. The equal case also
  // refuses a second use of the same number.
  if (request <= applied_) return false;
  applied_ = request;
  setState(std::move(permissions));
  return true;
}

bool ReadWorkspaceChain(state::ProviderContainer& container) {
  const auto auth = container.read(login::authStateProvider);
  const auto api = container.read(api::apiProvider);
  if (auth.isLoading() || api.isLoading()) return false;
  const bool signedIn = auth.valueOrNull() && auth.valueOrNull()->sub;
  // The provider can hold a value that is itself a null client, so both levels are tested.
  const bool client = api.valueOrNull() && *api.valueOrNull();
  // A client that failed to build is no step under way.
  if (signedIn != client && !api.hasError()) return false;
  // Read for its effect: the list has to take the new client before the current workspace is
  // asked, or the latter could answer from the old list.
  container.read(workspaceListProvider);
  return !container.read(currentWorkspaceProvider).isLoading();
}

}  // namespace velmora::providers
