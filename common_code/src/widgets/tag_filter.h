// The tag chips of the filtered grid and list views: "All" and the offered
// tags, a multi-selection (an item shows when it carries at least one
// selected tag), and the chip row's scroll arrows. The selection belongs to
// the caller, which stores it and passes it back; chip taps report it.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/state/async_value.h"

namespace velmora::widgets {

class LoadingListModel;

using Tags = std::vector<std::string>;

struct TagChip {
  std::string text;
  bool selected;
  bool operator==(const TagChip&) const = default;
};

// The selection and its rules, without a view.
class TagFilterState {
 public:
  static constexpr const char* kAll = "All";

  // The caller's selection; taken only when its contents differ from the
  // last one passed.
  void setActiveTags(const Tags& tags);
  // The offered tags. While they hold data, the selection keeps only tags
  // that are offered: a stored tag no item carries any more would
  // otherwise hide every item behind a chip that is not shown.
  void setAvailableTags(const state::AsyncValue<Tags>& tags);

  // Whether the chips show: data, also while refreshing with it.
  bool showChips() const;
  std::vector<TagChip> chips() const;
  // Position 0 is "All" (clears the selection), position i the i-th tag
  // (toggles it). Answers the selection to report, or none for a bad
  // position.
  std::optional<Tags> tap(int position);
  // Whether an item with these tags passes (none: the item has no tags).
  bool passes(const std::optional<Tags>& itemTags) const;

  const Tags& active() const { return active_; }

 private:
  void prune();
  bool contains(const std::string& tag) const;

  Tags active_;
  std::optional<Tags> last_from_caller_;
  state::AsyncValue<Tags> available_ = state::AsyncValue<Tags>::loading();
};

// The arrows of the grid's chip row, from its largest scroll offset m and
// its offset p.
struct ScrollArrows {
  bool left;
  bool right;
  bool operator==(const ScrollArrows&) const = default;
};
ScrollArrows ChipRowArrows(double maxOffset, double offset);
double ScrollLeftTarget(double offset);
double ScrollRightTarget(double offset, double maxOffset);

// The filter row's C++ side. Attached to a LoadingListModel, it filters that
// list with the item filter (grid only) and the tag test.
class TagFilterModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  Q_PROPERTY(bool showChips READ showChips NOTIFY changed)
  // {text, selected} per chip; "All" first.
  Q_PROPERTY(QVariantList chips READ chips NOTIFY changed)
  Q_PROPERTY(bool showLeftArrow READ showLeftArrow NOTIFY arrowsChanged)
  Q_PROPERTY(bool showRightArrow READ showRightArrow NOTIFY arrowsChanged)
  Q_PROPERTY(int scrollStep READ scrollStep CONSTANT)
  Q_PROPERTY(int scrollMs READ scrollMs CONSTANT)
 public:
  using TagsOf = std::function<std::optional<Tags>(const QVariant& item)>;

  explicit TagFilterModel(TagsOf tagsOf, QObject* parent = nullptr);

  void attach(LoadingListModel* list);
  void setItemFilter(std::function<bool(const QVariant&)> filter);
  void setActiveTags(const Tags& tags);
  void setAvailableTags(const state::AsyncValue<Tags>& tags);
  void setOnTagsChanged(std::function<void(const Tags&)> f) { on_tags_changed_ = std::move(f); }

  const TagFilterState& state() const { return state_; }
  bool showChips() const { return state_.showChips(); }
  QVariantList chips() const;
  bool showLeftArrow() const { return arrows_.left; }
  bool showRightArrow() const { return arrows_.right; }
  int scrollStep() const { return 120; }
  int scrollMs() const { return 250; }

  Q_INVOKABLE void tapChip(int position);
  // The chip row's scroll state (after a scroll or a layout); ignored while
  // the row is not on screen.
  Q_INVOKABLE void updateScrollButtons(double maxOffset, double offset, bool onScreen);
  Q_INVOKABLE double leftTarget(double offset) const { return ScrollLeftTarget(offset); }
  Q_INVOKABLE double rightTarget(double offset, double maxOffset) const {
    return ScrollRightTarget(offset, maxOffset);
  }

 signals:
  void changed();
  void arrowsChanged();

 private:
  bool passes(const QVariant& item) const;
  void refilter();

  TagsOf tags_of_;
  std::function<bool(const QVariant&)> item_filter_;
  std::function<void(const Tags&)> on_tags_changed_;
  TagFilterState state_;
  ScrollArrows arrows_{false, false};
  LoadingListModel* list_ = nullptr;
};

}  // namespace velmora::widgets
