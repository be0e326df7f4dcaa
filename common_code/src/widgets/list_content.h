// What the shared list views show for a list's asynchronous state, decided
// in one place: placeholders while it loads (in every loading state, also
// when earlier data exists), the caller's error view when it failed, the
// caller's empty view when the (filtered) list is empty, else the header,
// the items, the extra items (grid only) and the trailing tile.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "platform/state/async_value.h"

namespace velmora::widgets {

enum class ListPhase { kLoading, kFailed, kEmpty, kLoaded };

struct TileRef {
  enum class Kind { kPlaceholder, kItem, kExtra, kTrailing };
  Kind kind;
  int index;  // into the placeholders, the items or the extra items
  bool operator==(const TileRef&) const = default;
};

struct ListOptions {
  int placeholderCount = 1;
  bool showTrailingTile = false;
  // Grids show only placeholders while loading; lists add the trailing
  // row's placeholder too.
  bool grid = true;
};

template <class T>
struct ListContent {
  ListPhase phase = ListPhase::kLoading;
  std::exception_ptr error;
  // The header's list: the loaded list before filtering, none while loading.
  std::optional<std::vector<T>> header;
  std::vector<T> items;  // the loaded list after the filter
  std::vector<T> extra;
  std::vector<TileRef> tiles;
};

// The extra list as the grid shows it: its data when loaded, its earlier
// data while it refreshes with data; nothing otherwise.
template <class T>
std::vector<T> ShownExtraItems(const state::AsyncValue<std::vector<T>>& extra) {
  if (extra.isData() || (extra.isRefreshing() && extra.hasValue() && !extra.hasError())) {
    return *extra.valueOrNull();
  }
  return {};
}

template <class T>
ListContent<T> ChooseListContent(const state::AsyncValue<std::vector<T>>& items,
                                 const state::AsyncValue<std::vector<T>>* extra,
                                 const std::function<bool(const T&)>& filter,
                                 const ListOptions& options) {
  ListContent<T> out;
  if (items.isError()) {
    out.phase = ListPhase::kFailed;
    out.error = items.errorOrNull();
    return out;
  }
  if (items.isLoading() || !items.valueOrNull()) {
    out.phase = ListPhase::kLoading;
    const int count = options.placeholderCount + (!options.grid && options.showTrailingTile ? 1 : 0);
    for (int i = 0; i < count; ++i) out.tiles.push_back({TileRef::Kind::kPlaceholder, i});
    return out;
  }
  const std::vector<T>& loaded = *items.valueOrNull();
  for (const T& item : loaded) {
    if (!filter || filter(item)) out.items.push_back(item);
  }
  if (out.items.empty()) {
    out.phase = ListPhase::kEmpty;
    return out;
  }
  out.phase = ListPhase::kLoaded;
  out.header = loaded;
  if (options.grid && extra) out.extra = ShownExtraItems(*extra);
  for (int i = 0; i < static_cast<int>(out.items.size()); ++i) {
    out.tiles.push_back({TileRef::Kind::kItem, i});
  }
  for (int i = 0; i < static_cast<int>(out.extra.size()); ++i) {
    out.tiles.push_back({TileRef::Kind::kExtra, i});
  }
  if (options.showTrailingTile) out.tiles.push_back({TileRef::Kind::kTrailing, 0});
  return out;
}

// The grid's columns: as many as tiles of at most `maxTileWidth` need to
// fill `width` (at least one), and the width each tile then gets.
struct GridColumns {
  int columns;
  double tileWidth;
};
GridColumns FitGridColumns(double width, double maxTileWidth, double spacing);

}  // namespace velmora::widgets
