// The tag filters of the computers and apps grids, remembered per workspace
// in preferences storage, and the lists of all tags in use that they offer.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/state/provider.h"

namespace velmora::providers {

using TagList = std::vector<std::string>;

namespace detail {

// The selected tags of one grid in the current workspace, stored under
// `key(workspace id)`.
class TagFilterNotifier : public state::AsyncNotifier<TagList> {
 public:
  using KeyOf = std::string (*)(const std::string& workspaceId);
  explicit TagFilterNotifier(KeyOf key) : key_(key) {}

  // Rebuilt when the current workspace changes; empty while it is unknown.
  state::Task<TagList> build(state::Ref ref) override;
  // Stores `tags` for the current workspace, then shows them; nothing
  // without a workspace. Fails when the preferences cannot be written, and
  // the value stays as it was.
  state::Task<void> saveTags(TagList tags);

 private:
  KeyOf key_;
};

}  // namespace detail

class InitialHostTagsNotifier : public detail::TagFilterNotifier {
 public:
  InitialHostTagsNotifier();
};

class InitialAppTagsNotifier : public detail::TagFilterNotifier {
 public:
  InitialAppTagsNotifier();
};

// Every tag of the workspace's computers, each once, in the order of first
// appearance; fails when the computer list fails.
class HostTagsNotifier : public state::AsyncNotifier<TagList> {
 public:
  state::Task<TagList> build(state::Ref ref) override;
};

// The same over the workspace's apps.
class AppTagsNotifier : public state::AsyncNotifier<TagList> {
 public:
  state::Task<TagList> build(state::Ref ref) override;
};

extern const state::AsyncNotifierProvider<InitialHostTagsNotifier> initialHostTagsProvider;
extern const state::AsyncNotifierProvider<InitialAppTagsNotifier> initialAppTagsProvider;
extern const state::AsyncNotifierProvider<HostTagsNotifier> allHostTagsProvider;
extern const state::AsyncNotifierProvider<AppTagsNotifier> allAppTagsProvider;

}  // namespace velmora::providers
