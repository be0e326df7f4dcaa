/*
 * Flattens a list's asynchronous state into plain maps a QML view can repeat over. The setters
 * store their input and run update(), which decides the content anew, rebuilds the tiles from it
 * and only then signals, so a view never reads tiles from one state with the phase of another.
 */
#include "common_code/src/widgets/loading_list_model.h"

#include <algorithm>
#include <cmath>

namespace velmora::widgets {

GridColumns FitGridColumns(double width, double maxTileWidth, double spacing) {
  // A view not laid out yet may have width 0; it gets one column, and a negative width is raised
  // to 0.
  if (width <= 0 || maxTileWidth <= 0) return {1, std::max(0.0, width)};
  // For width 1000, tiles of at most 300 and spacing 20, 1000 / 320 rounds up to 4 columns, and
  // each tile gets (1000 - 60) / 4 = 235.
  const int columns = std::max(1, static_cast<int>(std::ceil(width / (maxTileWidth + spacing))));
  const double tile = (width - spacing * (columns - 1)) / columns;
  return {columns, std::max(0.0, tile)};
}

LoadingListModel::LoadingListModel(ListOptions options, QObject* parent)
    : QObject(parent), options_(options) {
  // Gives the view its placeholders before the first setItems(). A subclass's decorate() cannot be
  // reached from this constructor, but the loading state has no item tiles to decorate.
  update();
}

void LoadingListModel::setItems(ItemState items) {
  items_ = std::move(items);
  // Runs after items_ is replaced and before update(), so a subclass can refresh what its
  // decorate() reads.
  itemsChanged();
  update();
}

void LoadingListModel::setExtraItems(std::optional<ItemState> extra) {
  extra_ = std::move(extra);
  update();
}

void LoadingListModel::setFilter(std::function<bool(const QVariant&)> filter) {
  filter_ = std::move(filter);
  update();
}

void LoadingListModel::update() {
  content_ = ChooseListContent<QVariant>(items_, extra_ ? &*extra_ : nullptr, filter_, options_);
  tiles_.clear();
  for (const TileRef& ref : content_.tiles) {
    QVariantMap tile{{QStringLiteral("index"), ref.index}};
    switch (ref.kind) {
      case TileRef::Kind::kPlaceholder:
        tile[QStringLiteral("kind")] = QStringLiteral("placeholder");
        break;
      case TileRef::Kind::kItem:
        tile[QStringLiteral("kind")] = QStringLiteral("item");
        // The index counts within the filtered items, not the loaded list.
        tile[QStringLiteral("item")] = content_.items[ref.index];
        // Comes after the standard keys are set, so a subclass can replace them as well as add its
        // own.
        decorate(tile, content_.items[ref.index]);
        break;
      case TileRef::Kind::kExtra:
        tile[QStringLiteral("kind")] = QStringLiteral("extra");
        tile[QStringLiteral("item")] = content_.extra[ref.index];
        break;
      case TileRef::Kind::kTrailing:
        tile[QStringLiteral("kind")] = QStringLiteral("trailing");
        break;
    }
    tiles_.push_back(tile);
  }
  emit changed();
}

void LoadingListModel::decorate(QVariantMap&, const QVariant&) const {}

QString LoadingListModel::phase() const {
  switch (content_.phase) {
    case ListPhase::kLoading: return QStringLiteral("loading");
    case ListPhase::kFailed: return QStringLiteral("failed");
    case ListPhase::kEmpty: return QStringLiteral("empty");
    case ListPhase::kLoaded: return QStringLiteral("loaded");
  }
  return {};
}

QVariant LoadingListModel::headerItems() const {
  // Reads items_ because content_.header is unset in the empty phase: when the filter hides all of
  // 5 loaded items, the header still gets the 5.
  if (content_.phase == ListPhase::kLoading || !items_.valueOrNull()) return {};
  return QVariantList(items_.valueOrNull()->begin(), items_.valueOrNull()->end());
}

QString LoadingListModel::errorText() const {
  return content_.error ? QString::fromStdString(state::describeError(content_.error)) : QString();
}

int LoadingListModel::columnsFor(double width, double maxTileWidth, double spacing) const {
  return FitGridColumns(width, maxTileWidth, spacing).columns;
}

double LoadingListModel::tileWidthFor(double width, double maxTileWidth, double spacing) const {
  return FitGridColumns(width, maxTileWidth, spacing).tileWidth;
}

}  // namespace velmora::widgets
