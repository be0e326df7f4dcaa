/*
 * Keeps a tag selection and filters a list by it. TagFilterState holds the rules without a view;
 * TagFilterModel exposes them to QML and gives the attached list a filter that calls back into
 * passes(). Changes to the selection, the offered tags or the item filter go through refilter(),
 * which signals the views and then updates the list. A tap also reports the new selection to the
 * caller.
 */
#include "common_code/src/widgets/tag_filter.h"

#include <algorithm>

#include "common_code/src/widgets/loading_list_model.h"

namespace velmora::widgets {

void TagFilterState::setActiveTags(const Tags& tags) {
  // Compared with the caller's last value, not with active_, so a repeated old value does not undo
  // taps: after {a} and a tap on b, passing {a} again keeps {a, b}.
  if (last_from_caller_ && *last_from_caller_ == tags) return;
  last_from_caller_ = tags;
  active_.clear();
  for (const auto& tag : tags) {
    // Drops duplicates, so that one tap, which erases a single entry, deselects the tag.
    if (!contains(tag)) active_.push_back(tag);
  }
  prune();
}

void TagFilterState::setAvailableTags(const state::AsyncValue<Tags>& tags) {
  available_ = tags;
  prune();
}

void TagFilterState::prune() {
  const Tags* offered = available_.valueOrNull();
  // Without offered tags, or with an error, the selection stays as it is until tags arrive.
  if (!offered || available_.hasError()) return;
  std::erase_if(active_, [offered](const std::string& tag) {
    return std::find(offered->begin(), offered->end(), tag) == offered->end();
  });
}

bool TagFilterState::contains(const std::string& tag) const {
  return std::find(active_.begin(), active_.end(), tag) != active_.end();
}

bool TagFilterState::showChips() const {
  if (available_.isData()) return true;
  return available_.isRefreshing() && available_.hasValue() && !available_.hasError();
}

std::vector<TagChip> TagFilterState::chips() const {
  if (!showChips()) return {};
  std::vector<TagChip> out;
  // An empty selection means no tag filter, which is what "All" shows.
  out.push_back({kAll, active_.empty() || contains(kAll)});
  for (const auto& tag : *available_.valueOrNull()) out.push_back({tag, contains(tag)});
  return out;
}

std::optional<Tags> TagFilterState::tap(int position) {
  if (!showChips()) return std::nullopt;
  const Tags& offered = *available_.valueOrNull();
  // Position equal to the size is valid because "All" takes 0: three tags give positions 0 to 3.
  if (position < 0 || position > static_cast<int>(offered.size())) return std::nullopt;
  if (position == 0) {
    active_.clear();
  } else {
    const std::string& tag = offered[position - 1];
    auto it = std::find(active_.begin(), active_.end(), tag);
    if (it == active_.end()) {
      active_.push_back(tag);
    } else {
      active_.erase(it);
    }
  }
  return active_;
}

bool TagFilterState::passes(const std::optional<Tags>& itemTags) const {
  // With nothing selected even items without tags pass; with a selection they do not.
  if (active_.empty()) return true;
  if (!itemTags) return false;
  return std::any_of(itemTags->begin(), itemTags->end(),
                     [this](const std::string& tag) { return contains(tag); });
}

ScrollArrows ChipRowArrows(double maxOffset, double offset) {
  const bool can_scroll = maxOffset > 0;
  // The right arrow goes within one unit of the end: with a largest offset of 300 it shows at 298
  // and is gone at 299.5.
  return {can_scroll && offset > 0, can_scroll && offset < maxOffset - 1};
}

// Both targets stop at the ends: 50 goes left to 0, and 250 of 300 goes right to 300. The step
// matches scrollStep().
double ScrollLeftTarget(double offset) { return std::max(0.0, offset - 120); }
double ScrollRightTarget(double offset, double maxOffset) {
  return std::min(maxOffset, offset + 120);
}

TagFilterModel::TagFilterModel(TagsOf tagsOf, QObject* parent)
    : QObject(parent), tags_of_(std::move(tagsOf)) {}

void TagFilterModel::attach(LoadingListModel* list) {
  list_ = list;
  // The filter captures this and list_ is a plain pointer, so each object must be alive whenever
  // the other uses it.
  if (list_) list_->setFilter([this](const QVariant& item) { return passes(item); });
}

void TagFilterModel::setItemFilter(std::function<bool(const QVariant&)> filter) {
  item_filter_ = std::move(filter);
  refilter();
}

void TagFilterModel::setActiveTags(const Tags& tags) {
  state_.setActiveTags(tags);
  refilter();
}

void TagFilterModel::setAvailableTags(const state::AsyncValue<Tags>& tags) {
  state_.setAvailableTags(tags);
  refilter();
}

QVariantList TagFilterModel::chips() const {
  QVariantList out;
  for (const auto& chip : state_.chips()) {
    out.push_back(QVariantMap{{QStringLiteral("text"), QString::fromStdString(chip.text)},
                              {QStringLiteral("selected"), chip.selected}});
  }
  return out;
}

void TagFilterModel::tapChip(int position) {
  auto selection = state_.tap(position);
  if (!selection) return;
  // The list is updated before the callback runs, so the handler sees the new state; it gets a
  // copy of the selection and may pass it back through setActiveTags().
  refilter();
  if (on_tags_changed_) on_tags_changed_(*selection);
}

void TagFilterModel::updateScrollButtons(double maxOffset, double offset, bool onScreen) {
  if (!onScreen) return;
  const ScrollArrows next = ChipRowArrows(maxOffset, offset);
  // Scrolling calls this often; views hear of it when an arrow really changes.
  if (next == arrows_) return;
  arrows_ = next;
  emit arrowsChanged();
}

bool TagFilterModel::passes(const QVariant& item) const {
  // The item filter comes first, and an item it rejects is not asked for its tags.
  if (item_filter_ && !item_filter_(item)) return false;
  return state_.passes(tags_of_ ? tags_of_(item) : std::nullopt);
}

void TagFilterModel::refilter() {
  emit changed();
  if (list_) list_->update();
}

}  // namespace velmora::widgets
