/*
 * Keeps the checked rows of a list and drives the bulk toolbar from them. A changed selection goes
 * through rebuild(), which refreshes the tiles and then signals the toolbar, while the setters
 * signal the toolbar alone. When new items arrive the selection is pruned to them, and the edit
 * and remove actions hand the caller a copy of it in the order of checking.
 */
#include "common_code/src/widgets/selection.h"

namespace velmora::widgets {

LoadingScrollModel::LoadingScrollModel(QObject* parent)
    : LoadingListModel(ListOptions{.placeholderCount = 5, .showTrailingTile = false, .grid = false},
                       parent) {}

void LoadingScrollModel::setSelectionMode(bool on) {
  selection_mode_ = on;
  emit toolbarChanged();
}

void LoadingScrollModel::setRemoveLabel(QString label) {
  remove_label_ = std::move(label);
  emit toolbarChanged();
}

void LoadingScrollModel::setShowEditAll(bool show) {
  show_edit_all_ = show;
  emit toolbarChanged();
}

void LoadingScrollModel::setOnEditSelected(Action action) {
  on_edit_ = std::move(action);
  emit toolbarChanged();
}

void LoadingScrollModel::setShowLabels(bool show) {
  if (show == show_labels_) return;
  show_labels_ = show;
  emit toolbarChanged();
}

bool LoadingScrollModel::allSelected() const {
  return selection_.size() == static_cast<int>(content().tiles.size());
}

bool LoadingScrollModel::editAllEnabled() const {
  return on_edit_ && items().isData();
}

QVariantList LoadingScrollModel::selected() const {
  return QVariantList(selection_.items().begin(), selection_.items().end());
}

void LoadingScrollModel::decorate(QVariantMap& tile, const QVariant& item) const {
  tile[QStringLiteral("selected")] = selection_.contains(item);
}

void LoadingScrollModel::itemsChanged() {
  // Without data there is nothing to compare with, so the selection stays until a load succeeds.
  if (items().isData()) selection_.prune(*items().valueOrNull());
  emit toolbarChanged();
}

void LoadingScrollModel::rebuild() {
  update();
  emit toolbarChanged();
}

void LoadingScrollModel::setSelected(int index, bool selected) {
  const auto& tiles = content().tiles;
  if (index < 0 || index >= static_cast<int>(tiles.size())) return;
  // Placeholders and the trailing row stand for no item, so their index must not be used to look
  // into content().items.
  if (tiles[index].kind != TileRef::Kind::kItem) return;
  selection_.set(content().items[tiles[index].index], selected);
  rebuild();
}

void LoadingScrollModel::checkAll() {
  if (!items().isData()) return;
  selection_.toggleAll(items().valueOrNull());
  rebuild();
}

void LoadingScrollModel::editAll() {
  if (!editAllEnabled() || !selection_.any()) return;
  on_edit_(selected());
}

void LoadingScrollModel::removeSelected() {
  if (!selection_.any() || !on_remove_) return;
  on_remove_(selected());
}

void LoadingScrollModel::cancel() {
  // The selection is empty and the toolbar has been told before the callback runs, so on_cancel_
  // sees the final state.
  selection_.clear();
  rebuild();
  if (on_cancel_) on_cancel_();
}

}  // namespace velmora::widgets
