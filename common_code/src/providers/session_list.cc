/*
 * Loads a computer's session history page by page and keeps it as the state of a provider family
 * keyed by host id. build() fetches the first page without a cursor; loadNextPage() sends the
 * stored cursor and puts the new rows behind the old ones. Both use fetchPage, and a missing next
 * cursor marks the end. After a failed page the state is an error, and loadNextPage() does nothing
 * until the list is built again.
 */
#include "common_code/src/providers/session_list.h"

#include <stdexcept>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/providers/request.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "platform/state/named_logger.h"

namespace velmora::providers {

using state::AsyncValue;
using state::Ref;
using state::Task;

const state::AsyncNotifierProviderFamily<SessionListNotifier, std::string> sessionListProvider(
    "sessionListProvider");

SessionListState SessionListState::copyWith(bool loadingNow, CopyWithArgs args) const {
  SessionListState next = *this;
  if (args.items) next.items = std::move(*args.items);
  if (args.lastId) next.lastId = std::move(args.lastId);
  if (args.hasMore) next.hasMore = *args.hasMore;
  next.loading = loadingNow;
  return next;
}

SessionListNotifier::SessionListNotifier(std::string hostId)
    : hostId_(std::move(hostId)), logger_(state::namedLogger("SessionListNotifier")) {}

namespace {

// Arguments are taken by value and copied into the callback, so the request does not depend on the
// caller's variables.
Task<api::Response<api::SessionListResponse>> fetchPage(std::shared_ptr<api::Openapi> api,
                                                        std::string workspace, std::string host,
                                                        std::optional<std::string> cursor) {
  return send<api::SessionListResponse>([api, workspace, host, cursor](auto done) {
    api->workspacesWorkspaceIdHostsHostIdSessionsGet(workspace, host, cursor, std::nullopt,
                                                     std::move(done));
  });
}

}  // namespace

Task<SessionListState> SessionListNotifier::build(Ref ref) {
  // Both values are watched, not just read, so a new client or workspace builds the list again
  // from its first page.
  const auto api = co_await ref.watchFuture(api::apiProvider);
  const auto workspace = co_await ref.watchFuture(currentWorkspaceProvider);
  if (!api || !workspace) co_return SessionListState{};
  auto request = fetchPage(api, *workspace, hostId_, std::nullopt);
  const auto reply = co_await request;
  if (reply.statusCode != 200) throw std::runtime_error("Failed to fetch sessions");
  SessionListState first;
  if (reply.body) {
    first.items = reply.body->sessions;
    first.lastId = reply.body->nextCursor;
  }
  // A 200 reply without a body leaves no cursor, so it counts as an empty, finished history.
  first.hasMore = first.lastId.has_value();
  co_return first;
}

Task<void> SessionListNotifier::loadNextPage() {
  const auto& current = state();
  if (current.isLoading() || current.hasError() || !current.valueOrNull()) co_return;
  // A copy, because setState below replaces the state that current refers to.
  const SessionListState s = *current.valueOrNull();
  if (s.loading || !s.hasMore) co_return;
  // Results for a list that was rebuilt meanwhile (another workspace, a
  // refresh) are dropped.
  Ref op = operationRef();
  // Published before the first await, so a second call made meanwhile sees loading and returns.
  setState(op, AsyncValue<SessionListState>::data(s.copyWith(true)));
  try {
    const auto api = co_await op.readFuture(api::apiProvider);
    const auto workspace = co_await op.readFuture(currentWorkspaceProvider);
    if (!api || !workspace) {
      // Clears the flag again; left set, it would block all later calls.
      setState(op, AsyncValue<SessionListState>::data(s.copyWith(false)));
      co_return;
    }
    auto request = fetchPage(api, *workspace, hostId_, s.lastId);
    const auto reply = co_await request;
    if (reply.statusCode != 200) throw std::runtime_error("Pagination failed");
    // Works on a copy so that s.items stays whole for the catch block.
    std::vector<api::Session> items = s.items;
    std::optional<std::string> next;
    if (reply.body) {
      items.insert(items.end(), reply.body->sessions.begin(), reply.body->sessions.end());
      next = reply.body->nextCursor;
    }
    logger_->info("New items: {}", items.size());
    const bool more = next.has_value();
    // On the last page next is empty and copyWith keeps the old cursor; hasMore being false is
    // what stops further loading.
    setState(op, AsyncValue<SessionListState>::data(
                     s.copyWith(false, {.items = std::move(items), .lastId = next, .hasMore = more})));
  } catch (...) {
    const std::string message = state::describeError(std::current_exception());
    logger_->error("Pagination error: {}", message);
    setState(op, AsyncValue<SessionListState>::error(
                     std::make_exception_ptr(SessionPageError(message, s.items))));
  }
}

}  // namespace velmora::providers
