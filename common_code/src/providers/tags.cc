/*
 * Tracks which tags the user has picked for a grid and works out which tags there are to pick
 * from. The picked tags live in preferences under a key made from the current workspace's id:
 * build reads them there, and saveTags writes them back before it publishes the new value. The
 * tags on offer are not stored; they are gathered from the host and app lists and gathered again
 * when those change.
 */
#include "common_code/src/providers/tags.h"

#include <algorithm>
#include <stdexcept>

#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"

namespace velmora::providers {

using state::AsyncValue;
using state::Ref;
using state::Task;

const state::AsyncNotifierProvider<InitialHostTagsNotifier> initialHostTagsProvider(
    "initialHostTagsProvider");
const state::AsyncNotifierProvider<InitialAppTagsNotifier> initialAppTagsProvider(
    "initialAppTagsProvider");
const state::AsyncNotifierProvider<HostTagsNotifier> allHostTagsProvider("allHostTagsProvider");
const state::AsyncNotifierProvider<AppTagsNotifier> allAppTagsProvider("allAppTagsProvider");

namespace {

// None covers two cases alike: the provider holds no value, or its value says that there is no
// workspace.
std::optional<std::string> workspaceOf(const AsyncValue<std::optional<std::string>>& current) {
  const auto* value = current.valueOrNull();
  return value ? *value : std::nullopt;
}

template <class Item>
TagList distinctTags(const std::vector<Item>& items) {
  // Items tagged {b, a}, untagged, and {a, c} give b, a, c; the linear search keeps the order of
  // first appearance, which a sorted set would lose.
  TagList tags;
  for (const auto& item : items) {
    if (!item.tags) continue;
    for (const auto& tag : *item.tags) {
      if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    }
  }
  return tags;
}

}  // namespace

namespace detail {

Task<TagList> TagFilterNotifier::build(Ref ref) {
  // Not awaited: the filter shows nothing until the workspace is known and
  // rebuilds when it is.
  const auto workspace = workspaceOf(ref.watch(currentWorkspaceProvider));
  if (!workspace) return Task<TagList>::FromValue({});
  return Task<TagList>::FromValue(
      workspacePreferences().getStringList(key_(*workspace)).value_or(TagList{}));
}

Task<void> TagFilterNotifier::saveTags(TagList tags) {
  // Read, not watched: a save is a single step and must not tie itself to later workspace changes.
  const auto workspace = workspaceOf(ref().read(currentWorkspaceProvider));
  if (!workspace) return Task<void>::FromVoid();
  auto& prefs = workspacePreferences();
  const std::string key = key_(*workspace);
  // Has to be taken before setStringList, which replaces it.
  const auto before = prefs.get(key);
  if (!prefs.setStringList(key, tags)) {
    // The store keeps what it was told in memory; put the old filter back
    // so that a rebuild shows what the file holds.
    if (before.is_null()) {
      // Null means that the key was absent, so it is removed again rather than stored as null.
      prefs.remove(key);
    } else {
      prefs.set(key, before);
    }
    return Task<void>::FromError(
        std::make_exception_ptr(std::runtime_error("Could not save the tag filter")));
  }
  // Reached only after a successful write, so the grid does not show a filter that was refused.
  setState(AsyncValue<TagList>::data(std::move(tags)));
  return Task<void>::FromVoid();
}

}  // namespace detail

InitialHostTagsNotifier::InitialHostTagsNotifier() : TagFilterNotifier(&Config::hostTagsKey) {}
InitialAppTagsNotifier::InitialAppTagsNotifier() : TagFilterNotifier(&Config::appsTagsKey) {}

Task<TagList> HostTagsNotifier::build(Ref ref) {
  const auto hosts = co_await ref.watchFuture(hostListProvider);
  co_return distinctTags(hosts);
}

Task<TagList> AppTagsNotifier::build(Ref ref) {
  const auto apps = co_await ref.watchFuture(appListProvider);
  co_return distinctTags(apps);
}

}  // namespace velmora::providers
