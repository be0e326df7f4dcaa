// The session history of one workspace computer, loaded page by page.
#pragma once

#include <spdlog/logger.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "platform/state/provider.h"

namespace velmora::providers {

struct SessionListState {
  std::vector<api::Session> items;  // oldest page first
  std::optional<std::string> lastId;  // the cursor of the next page
  bool hasMore = true;
  bool loading = false;  // a page load is under way

  struct CopyWithArgs {
    std::optional<std::vector<api::Session>> items;
    std::optional<std::string> lastId;  // absent keeps the old cursor
    std::optional<bool> hasMore;
  };
  SessionListState copyWith(bool loading, CopyWithArgs args = {}) const;
  bool operator==(const SessionListState&) const = default;
};

// The error state of a history whose next page failed: the failure's own
// message, and the rows loaded before it so that a screen can still show
// them beside the error.
class SessionPageError : public std::runtime_error {
 public:
  SessionPageError(const std::string& message, std::vector<api::Session> loaded)
      : std::runtime_error(message), loaded_(std::move(loaded)) {}
  const std::vector<api::Session>& loadedItems() const { return loaded_; }

 private:
  std::vector<api::Session> loaded_;
};

class SessionListNotifier : public state::AsyncNotifier<SessionListState> {
 public:
  explicit SessionListNotifier(std::string hostId);

  // The first page; fails with "Failed to fetch sessions".
  state::Task<SessionListState> build(state::Ref ref) override;
  // Appends the next page when one may follow and none is loading; a
  // failure becomes the provider's error ("Pagination failed").
  state::Task<void> loadNextPage();

  const std::string& hostId() const { return hostId_; }

 private:
  std::string hostId_;
  std::shared_ptr<spdlog::logger> logger_;
};

extern const state::AsyncNotifierProviderFamily<SessionListNotifier, std::string>
    sessionListProvider;

}  // namespace velmora::providers
