// The selection of LoadingScrollView: the selected items in the order they
// were selected, compared by value, and its bulk toolbar. After each load the
// selection keeps only the items that are still in the list, so the
// toolbar's actions never act on rows that are gone or have changed.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "common_code/src/widgets/loading_list_model.h"

namespace velmora::widgets {

template <class T>
class SelectionSet {
 public:
  const std::vector<T>& items() const { return selected_; }
  bool any() const { return !selected_.empty(); }
  int size() const { return static_cast<int>(selected_.size()); }
  bool contains(const T& item) const {
    return std::find(selected_.begin(), selected_.end(), item) != selected_.end();
  }
  void set(const T& item, bool selected) {
    if (selected && !contains(item)) selected_.push_back(item);
    if (!selected) std::erase(selected_, item);
  }
  // "Check all": clears when everything in `loaded` is selected, else adds
  // the rest. Nothing while the list loads (no `loaded`).
  void toggleAll(const std::vector<T>* loaded) {
    if (!loaded) return;
    if (size() == static_cast<int>(loaded->size())) {
      selected_.clear();
      return;
    }
    for (const T& item : *loaded) set(item, true);
  }
  void clear() { selected_.clear(); }
  // Keeps only items equal to one of `loaded`.
  void prune(const std::vector<T>& loaded) {
    std::erase_if(selected_, [&loaded](const T& item) {
      return std::find(loaded.begin(), loaded.end(), item) == loaded.end();
    });
  }

 private:
  std::vector<T> selected_;
};

// LoadingScrollView's C++ side: the list rules of LoadingListModel (five
// placeholders) with the selection flag on each row and the toolbar.
class LoadingScrollModel : public LoadingListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  Q_PROPERTY(bool selectionMode READ selectionMode NOTIFY toolbarChanged)
  Q_PROPERTY(bool showLabels READ showLabels WRITE setShowLabels NOTIFY toolbarChanged)
  Q_PROPERTY(bool anySelected READ anySelected NOTIFY toolbarChanged)
  Q_PROPERTY(bool allSelected READ allSelected NOTIFY toolbarChanged)
  Q_PROPERTY(bool showEditAll READ showEditAll NOTIFY toolbarChanged)
  Q_PROPERTY(bool editAllEnabled READ editAllEnabled NOTIFY toolbarChanged)
  Q_PROPERTY(QString removeLabel READ removeLabel NOTIFY toolbarChanged)
  Q_PROPERTY(QString checkAllLabel READ checkAllLabel CONSTANT)
  Q_PROPERTY(QString editAllLabel READ editAllLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
 public:
  using Action = std::function<void(const QVariantList& selected)>;

  explicit LoadingScrollModel(QObject* parent = nullptr);

  void setSelectionMode(bool on);
  void setRemoveLabel(QString label);
  void setShowEditAll(bool show);
  void setOnEditSelected(Action action);
  void setOnRemoveSelected(Action action) { on_remove_ = std::move(action); }
  void setOnCancel(std::function<void()> f) { on_cancel_ = std::move(f); }

  bool selectionMode() const { return selection_mode_; }
  bool showLabels() const { return show_labels_; }
  void setShowLabels(bool show);
  bool anySelected() const { return selection_.any(); }
  bool allSelected() const;
  bool showEditAll() const { return show_edit_all_; }
  bool editAllEnabled() const;
  QString removeLabel() const { return remove_label_; }
  QString checkAllLabel() const { return QStringLiteral("Check all"); }
  QString editAllLabel() const { return QStringLiteral("Edit all"); }
  QString cancelLabel() const { return QStringLiteral("Cancel"); }
  QVariantList selected() const;

  // The row at `index` of the tiles.
  Q_INVOKABLE void setSelected(int index, bool selected);
  Q_INVOKABLE void checkAll();
  Q_INVOKABLE void editAll();
  Q_INVOKABLE void removeSelected();
  Q_INVOKABLE void cancel();

 signals:
  void toolbarChanged();

 protected:
  void decorate(QVariantMap& tile, const QVariant& item) const override;
  void itemsChanged() override;

 private:
  void rebuild();

  SelectionSet<QVariant> selection_;
  bool selection_mode_ = false;
  bool show_labels_ = false;
  bool show_edit_all_ = false;
  QString remove_label_;
  Action on_edit_;
  Action on_remove_;
  std::function<void()> on_cancel_;
};

}  // namespace velmora::widgets
