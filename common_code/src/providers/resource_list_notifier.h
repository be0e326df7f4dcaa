// The two bases of the workspace's resource lists: lists of the whole
// workspace, and lists that belong to one parent item (a family keyed by the
// parent's id). The concrete lists only call their endpoints.
//
// Every operation takes an operation Ref when it begins: a result that
// arrives after the list was rebuilt or invalidated (another workspace,
// another user) is dropped instead of written over the newer list.
#pragma once

#include <spdlog/logger.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "platform/state/named_logger.h"
#include "platform/state/provider.h"

namespace velmora::providers {

inline std::optional<std::string> idOf(const api::Host& item) { return item.id; }
inline std::optional<std::string> idOf(const api::App& item) { return item.id; }
inline std::optional<std::string> idOf(const api::Member& item) { return item.id; }
inline std::optional<std::string> idOf(const api::Invitation& item) { return item.id; }

using ApiClient = std::shared_ptr<api::Openapi>;

namespace detail {

// What both bases share: loading, adding, editing and optimistic removal.
template <class T>
class ResourceListCore : public state::AsyncNotifier<std::vector<T>> {
 public:
  using List = std::vector<T>;
  using Value = state::AsyncValue<List>;

  state::Task<List> build(state::Ref ref) override {
    ApiClient api = co_await ref.watchFuture(api::apiProvider);
    if (!api) co_return List{};
    const std::optional<std::string> workspace = co_await ref.watchFuture(currentWorkspaceProvider);
    if (!workspace) co_return List{};
    co_return co_await getResourcesListInternal(ref, api, *workspace);
  }

  // The created item, appended to the list; none when the backend gave none.
  state::Task<std::optional<T>> addResource(T item) {
    state::Ref op = this->operationRef();
    ApiClient api = co_await op.readFuture(api::apiProvider);
    if (!api) {
      this->setState(op, Value::data({}));
      co_return std::nullopt;
    }
    const auto workspace = co_await op.readFuture(currentWorkspaceProvider);
    if (!workspace) co_return std::nullopt;
    std::optional<T> added = co_await addResourceInternal(op, api, *workspace, std::move(item));
    if (!added) co_return std::nullopt;
    if (op.isCurrent()) {
      List list = co_await this->future();
      // A list fetched again while the request ran already holds it.
      auto held = std::find_if(list.begin(), list.end(), [&](const T& item) {
        return idOf(item) && idOf(item) == idOf(*added);
      });
      if (held != list.end()) {
        *held = *added;
      } else {
        list.push_back(*added);
      }
      this->setState(op, Value::data(std::move(list)));
    }
    afterChange();
    co_return added;
  }

  // True when the backend accepted the edit.
  state::Task<bool> editResource(T item) {
    state::Ref op = this->operationRef();
    ApiClient api = co_await op.readFuture(api::apiProvider);
    if (!api) co_return false;
    const auto workspace = co_await op.readFuture(currentWorkspaceProvider);
    if (!workspace) co_return false;
    if (!co_await editResourceInternal(op, api, *workspace, item)) co_return false;
    if (op.isCurrent()) {
      List list = co_await this->future();
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const T& held) { return idOf(held) == idOf(item); });
      const std::string id = idOf(item).value_or("");
      if (it != list.end()) {
        *it = item;
        this->setState(op, Value::data(std::move(list)));
      } else if (perParent()) {
        logger()->info("Resource not found on edit, adding new: {}", id);
        list.push_back(item);
        this->setState(op, Value::data(std::move(list)));
      } else {
        // Accepted but not held here: the list is older than the backend.
        logger()->error("Resource not found: {}", id);
        this->ref().invalidateSelf();
      }
    }
    afterChange();
    co_return true;
  }

  // Optimistic: the item is gone at once and comes back (the list reloads)
  // when the removal is refused or fails.
  state::Task<bool> removeResource(std::string id) {
    // Built before the await: temporaries must not live across it.
    state::Task<bool> removal = removeMatching(
        [id](const T& held) { return idOf(held) == id; }, "Resource not found: " + id,
        [this, id](state::Ref& op, ApiClient api, std::string workspace) {
          return removeResourceInternal(op, std::move(api), std::move(workspace), id);
        });
    co_return co_await removal;
  }

 protected:
  virtual state::Task<List> getResourcesListInternal(state::Ref ref, ApiClient api,
                                                     std::string workspaceId) = 0;
  virtual state::Task<std::optional<T>> addResourceInternal(state::Ref op, ApiClient api,
                                                            std::string workspaceId, T item) {
    throw std::logic_error("not offered");
  }
  virtual state::Task<bool> editResourceInternal(state::Ref op, ApiClient api,
                                                 std::string workspaceId, T item) {
    throw std::logic_error("not offered");
  }
  virtual state::Task<bool> removeResourceInternal(state::Ref op, ApiClient api,
                                                   std::string workspaceId, std::string id) = 0;

  virtual bool perParent() const = 0;
  virtual std::shared_ptr<spdlog::logger> logger() const = 0;
  // After a change the backend accepted.
  virtual void afterChange() {}

  using Removal = std::function<state::Task<bool>(state::Ref&, ApiClient, std::string)>;

  state::Task<bool> removeMatching(std::function<bool(const T&)> match, std::string notFound,
                                   Removal request) {
    state::Ref op = this->operationRef();
    ApiClient api = co_await op.readFuture(api::apiProvider);
    if (!api) co_return false;
    const auto workspace = co_await op.readFuture(currentWorkspaceProvider);
    if (!workspace) co_return false;
    try {
      List list = co_await this->future();
      std::erase_if(list, match);
      this->setState(op, Value::data(std::move(list)));
    } catch (const std::exception&) {
      logger()->error("{}", notFound);
    }
    bool removed = false;
    std::exception_ptr failure;
    try {
      removed = co_await request(op, api, *workspace);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure || !removed) {
      // Whatever stopped it, the list shows the backend's truth again.
      this->ref().invalidateSelf();
      if (failure) std::rethrow_exception(failure);
      co_return false;
    }
    afterChange();
    co_return true;
  }
};

}  // namespace detail

template <class T>
class AbstractWorkspaceResourceListNotifier : public detail::ResourceListCore<T> {
 public:
  explicit AbstractWorkspaceResourceListNotifier()
      : logger_(state::namedLogger("AbstractWorkspaceResourceListNotifier")) {}

 protected:
  bool perParent() const override { return false; }
  std::shared_ptr<spdlog::logger> logger() const override { return logger_; }

 private:
  std::shared_ptr<spdlog::logger> logger_;
};

template <class T>
class AbstractWorkspaceResourceListFamilyNotifier : public detail::ResourceListCore<T> {
 public:
  using List = std::vector<T>;
  // Invalidates one provider (or family) through the operation's Ref.
  using Invalidation = std::function<void(state::Ref&)>;

  AbstractWorkspaceResourceListFamilyNotifier(std::string arg, Invalidation pairedFamily,
                                              Invalidation additionalProvider = nullptr)
      : arg_(std::move(arg)),
        paired_(std::move(pairedFamily)),
        additional_(std::move(additionalProvider)),
        logger_(state::namedLogger("AbstractWorkspaceResourceListFamilyNotifier")) {}

  const std::string& arg() const { return arg_; }

  // The ids of `items` in their order; items without id are skipped.
  static std::vector<std::string> getResourcesIds(const List& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) {
      if (auto id = idOf(item)) ids.push_back(*id);
    }
    return ids;
  }

  // Applies the first item's settings to all `items` in one request.
  state::Task<bool> bulkEditResource(List items) {
    state::Ref op = this->operationRef();
    ApiClient api = co_await op.readFuture(api::apiProvider);
    if (!api) co_return false;
    const auto workspace = co_await op.readFuture(currentWorkspaceProvider);
    if (!workspace) co_return false;
    if (!co_await bulkEditResourceInternal(op, api, *workspace, items)) co_return false;
    if (op.isCurrent()) {
      List list = co_await this->future();
      for (auto& held : list) {
        for (const auto& given : items) {
          if (idOf(held) == idOf(given)) held = given;
        }
      }
      this->setState(op, state::AsyncValue<List>::data(std::move(list)));
    }
    afterChange();
    co_return true;
  }

  // Removes all `items` in one request; optimistic like removeResource.
  state::Task<bool> bulkRemoveResource(List items) {
    const auto ids = getResourcesIds(items);
    std::string text;
    for (const auto& id : ids) text += (text.empty() ? "" : ", ") + id;
    state::Task<bool> removal = this->removeMatching(
        [ids](const T& held) {
          auto id = idOf(held);
          return id && std::find(ids.begin(), ids.end(), *id) != ids.end();
        },
        "Resources not found: [" + text + "]",
        [this, items](state::Ref& op, ApiClient api, std::string workspace) {
          return bulkRemoveResourceInternal(op, std::move(api), std::move(workspace), items);
        });
    co_return co_await removal;
  }

 protected:
  virtual state::Task<bool> bulkEditResourceInternal(state::Ref op, ApiClient api,
                                                     std::string workspaceId, List items) {
    throw std::logic_error("not offered");
  }
  virtual state::Task<bool> bulkRemoveResourceInternal(state::Ref op, ApiClient api,
                                                       std::string workspaceId, List items) {
    throw std::logic_error("not offered");
  }

  bool perParent() const override { return true; }
  std::shared_ptr<spdlog::logger> logger() const override { return logger_; }
  void afterChange() override {
    auto& ref = this->ref();
    if (!ref.isCurrent()) return;
    if (paired_) paired_(ref);
    if (additional_) additional_(ref);
  }

 private:
  std::string arg_;
  Invalidation paired_;
  Invalidation additional_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace velmora::providers
