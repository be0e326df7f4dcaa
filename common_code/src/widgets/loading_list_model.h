// The C++ side of LoadingGridView, LoadingListView and ErrorView: a screen
// object hands its list's asynchronous state (each item as a QVariant, a
// map of what the item's view shows) and the view binds to what this
// exposes. Interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

#include "common_code/src/widgets/list_content.h"
#include "platform/state/async_value.h"
#include "platform/state/container.h"

namespace velmora::widgets {

using ItemList = std::vector<QVariant>;
using ItemState = state::AsyncValue<ItemList>;

class LoadingListModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  // "loading", "failed", "empty" or "loaded".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  // One entry per tile or row: {kind: "placeholder" | "item" | "extra" |
  // "trailing", index, item, selected}.
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
  // The header's list (the loaded list before filtering), or null while
  // loading.
  Q_PROPERTY(QVariant headerItems READ headerItems NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(int placeholderCount READ placeholderCount CONSTANT)
 public:
  LoadingListModel(ListOptions options, QObject* parent = nullptr);

  void setItems(ItemState items);
  // Grid only; shown after the items (never filtered).
  void setExtraItems(std::optional<ItemState> extra);
  void setFilter(std::function<bool(const QVariant&)> filter);
  // Decides again (after the filter's inputs changed).
  void update();

  const ItemState& items() const { return items_; }
  const ListContent<QVariant>& content() const { return content_; }

  QString phase() const;
  QVariantList tiles() const { return tiles_; }
  QVariant headerItems() const;
  QString errorText() const;
  int placeholderCount() const { return options_.placeholderCount; }

  // The grid's columns for the width the view has.
  Q_INVOKABLE int columnsFor(double width, double maxTileWidth, double spacing) const;
  Q_INVOKABLE double tileWidthFor(double width, double maxTileWidth, double spacing) const;

 signals:
  void changed();

 protected:
  // Lets a subclass add to an item tile's entry.
  virtual void decorate(QVariantMap& tile, const QVariant& item) const;
  // Called with each new state before the view is told.
  virtual void itemsChanged() {}

 private:
  ListOptions options_;
  ItemState items_ = ItemState::loading();
  std::optional<ItemState> extra_;
  std::function<bool(const QVariant&)> filter_;
  ListContent<QVariant> content_;
  QVariantList tiles_;
};

// ErrorView's side: the panel's texts and "Refresh", which invalidates the
// failed list's provider (a family: every member).
class ErrorViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString refreshLabel READ refreshLabel CONSTANT)
 public:
  explicit ErrorViewModel(std::function<void()> invalidate, QObject* parent = nullptr)
      : QObject(parent), invalidate_(std::move(invalidate)) {}
  template <class P>
  static ErrorViewModel* forProvider(state::ProviderContainer& container, const P& provider,
                                     QObject* parent = nullptr) {
    return new ErrorViewModel([&container, provider] { container.invalidate(provider); }, parent);
  }

  QString title() const { return QStringLiteral("Sorry, something went wrong :("); }
  QString message() const {
    return QStringLiteral("Please check your internet connection and try again later.");
  }
  QString refreshLabel() const { return QStringLiteral("Refresh"); }

  Q_INVOKABLE void refresh() {
    if (invalidate_) invalidate_();
  }

 private:
  std::function<void()> invalidate_;
};

}  // namespace velmora::widgets
