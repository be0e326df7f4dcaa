/*
 * Builds the models that a QML page displays, feeds them scripted states and records what the
 * views report back. The constructor wires each model to callbacks that write into shared counters
 * and vectors, so these records hold a test's whole history until the gallery goes. Show() has to
 * succeed before the page can react; after that the setters change a model and then pump the UI,
 * so the page has had a chance to update when they return. The Open methods start dialogs on the
 * app's navigator, and two of them store an answer later, when their callback runs.
 */
#include "tests/support/ui/ui_gallery.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <stdexcept>

#include "common_code/src/app/main_app.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "tests/support/ui/ui_fixture.h"

namespace velmora::test {
namespace {

using widgets::ItemState;

// An item is a plain map with `name` and `tags`, the shape that TagsOfItem() reads back; a key
// renamed here must be renamed there too.
QVariant App(const char* name, QStringList tags = {}) {
  return QVariantMap{{QStringLiteral("name"), QString::fromUtf8(name)}, {QStringLiteral("tags"), tags}};
}

// Turns a state word into the value a view would get from its provider. "refreshing" first holds
// the data and then goes to loading, so it still has items, unlike the bare loading of the last
// line. That last line also takes any word not listed, so a misspelt state shows as loading.
ItemState Scripted(const std::string& state, const widgets::ItemList& loaded) {
  if (state == "failed") return ItemState::error(std::make_exception_ptr(std::runtime_error("Exception: offline")));
  if (state == "empty") return ItemState::data({});
  if (state == "loaded") return ItemState::data(loaded);
  if (state == "refreshing") return ItemState::data(loaded).toLoading(false);
  return ItemState::loading();
}

widgets::TagFilterModel::TagsOf TagsOfItem() {
  return [](const QVariant& item) -> std::optional<widgets::Tags> {
    // A missing `tags` key and an empty list both end as an empty QStringList, so both count as
    // untagged: App("Zed") gives nullopt, while an item tagged "a" and "b" gives a set of two.
    const QStringList tags = item.toMap().value(QStringLiteral("tags")).toStringList();
    if (tags.isEmpty()) return std::nullopt;
    widgets::Tags out;
    for (const QString& t : tags) out.push_back(t.toStdString());
    return out;
  };
}

const widgets::ItemList& SampleApps() {
  static const widgets::ItemList apps = {App("The Witcher"), App("an editor"), App("Zed")};
  return apps;
}

}  // namespace

UiGallery::UiGallery(UiApp& ui)
    : ui_(ui),
      grid_(new widgets::LoadingListModel({.placeholderCount = 4, .showTrailingTile = true, .grid = true}, this)),
      list_(new widgets::LoadingListModel({.placeholderCount = 5, .showTrailingTile = false, .grid = false}, this)),
      error_(new widgets::ErrorViewModel(
          [this] {
            // Counted once per retry, although two models are reloaded by it. Both stay loading
            // until the test sets their next state.
            ++refreshes_;
            // The provider loads again: its failure is kept while loading.
            grid_->setItems(grid_->items().toLoading(false));
            list_->setItems(list_->items().toLoading(false));
          },
          this)),
      filtered_(new widgets::LoadingListModel({.placeholderCount = 4, .showTrailingTile = false, .grid = true}, this)),
      tag_filter_(new widgets::TagFilterModel(TagsOfItem(), this)),
      filtered_list_(new widgets::LoadingListModel({.placeholderCount = 5, .grid = false}, this)),
      list_tag_filter_(new widgets::TagFilterModel(TagsOfItem(), this)),
      scroll_(new widgets::LoadingScrollModel(this)) {
  tag_filter_->attach(filtered_);
  list_tag_filter_->attach(filtered_list_);
  for (auto* filter : {tag_filter_, list_tag_filter_}) {
    // `filter` is captured by value because the loop variable is gone when the callback runs. Both
    // filters append to the same reported_tags_, so the entries are in the order of the changes
    // and do not say which filter sent them.
    filter->setOnTagsChanged([this, filter](const widgets::Tags& tags) {
      reported_tags_.push_back(tags);
      filter->setActiveTags(tags);  // the caller stores it and passes it back
    });
  }
  scroll_->setRemoveLabel(QStringLiteral("Remove selected"));
  scroll_->setShowEditAll(true);
  scroll_->setOnRemoveSelected([this](const QVariantList& s) { removed_.push_back(s); });
  scroll_->setOnEditSelected([this](const QVariantList& s) { edited_.push_back(s); });
  // Leaving selection mode is the caller's part, played here. The remove and edit callbacks only
  // record the selection and leave the mode as it is.
  scroll_->setOnCancel([this] {
    ++cancels_;
    scroll_->setSelectionMode(false);
  });
}

UiGallery::~UiGallery() {
  // The page reads its models from this object, so it has to go before the QObject base deletes
  // them as children. The QPointer is null if the page was never made or is already destroyed.
  if (page_) delete page_.data();
}

bool UiGallery::Show() {
  app::MainApp* main_app = ui_.main_app();
  QQuickWindow* window = ui_.window();
  if (!main_app || !window) return false;
  // The page must be created in an engine that the app already uses. If the app object's parent is
  // not the engine, the engine is taken from the first item in the window.
  QQmlEngine* engine = qobject_cast<QQmlEngine*>(main_app->parent());
  if (!engine) engine = qmlEngine(window->contentItem()->childItems().value(0));
  if (!engine) return false;
  QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/velmora/gallery/GalleryPage.qml")));
  if (!component.isReady()) {
    qWarning("Gallery page: %s", qPrintable(component.errorString()));
    return false;
  }
  // Passed as an initial property, `gallery` is set before the page's bindings are first
  // evaluated, so they never see it as null.
  QObject* object = component.createWithInitialProperties(
      {{QStringLiteral("gallery"), QVariant::fromValue<QObject*>(this)}});
  page_ = qobject_cast<QQuickItem*>(object);
  if (!page_) {
    qWarning("Gallery page: %s", qPrintable(component.errorString()));
    // Reached when creation failed or when the root is not a QQuickItem. In the second case the
    // object exists and is still owned here; in the first the delete of null does nothing.
    delete object;
    return false;
  }
  // This makes the page visible in the window but does not hand over ownership, which is why the
  // destructor deletes it.
  page_->setParentItem(window->contentItem());
  return ui_.WaitForItem("galleryPage");
}

void UiGallery::SetSection(const std::string& section) {
  section_ = QString::fromStdString(section);
  emit sectionChanged();
  ui_.Pump();
}

void UiGallery::SetGridState(const std::string& state) {
  grid_->setItems(Scripted(state, SampleApps()));
  ui_.Pump();
}

void UiGallery::SetListState(const std::string& state) {
  list_->setItems(Scripted(state, SampleApps()));
  ui_.Pump();
}

void UiGallery::SetFilteredItems(const std::vector<std::pair<std::string, std::vector<std::string>>>& items,
                                 const std::vector<std::string>& offered,
                                 const std::vector<std::string>& stored) {
  widgets::ItemList list;
  for (const auto& [name, tags] : items) {
    QStringList t;
    for (const auto& tag : tags) t << QString::fromStdString(tag);
    list.push_back(App(name.c_str(), t));
  }
  // The grid and the list variant get the same selection, offer and items, so a test can switch
  // between their sections without setting up again.
  for (auto* filter : {tag_filter_, list_tag_filter_}) {
    filter->setActiveTags(stored);
    filter->setAvailableTags(state::AsyncValue<widgets::Tags>::data(offered));
  }
  filtered_->setItems(ItemState::data(list));
  filtered_list_->setItems(ItemState::data(list));
  ui_.Pump();
}

void UiGallery::SetScrollItems(const widgets::ItemList& items) {
  scroll_->setItems(ItemState::data(items));
  ui_.Pump();
}

bool UiGallery::OpenTagPicker(const std::vector<std::string>& all, const std::vector<std::string>& current) {
  // Clears the answer of an earlier dialog, so that a set value can only come from this one. The
  // outer optional tells whether the dialog closed, the inner one whether it gave tags: a
  // dismissal stores an engaged outer value with an empty inner one.
  tag_result_.reset();
  auto handle = widgets::ShowTagSelectPopup(ui_.main_app()->navigator(), all, current,
                                            [this](std::optional<std::vector<std::string>> tags) {
                                              tag_result_ = std::move(tags);
                                            });
  return handle && ui_.WaitForItem("tagSelectPopup");
}

bool UiGallery::OpenConfirmation(const QString& text, widgets::DeleteConfirmationPopup::Operation op) {
  confirm_result_.reset();
  // The callback writes into this object, so the gallery must live until the dialog has closed.
  auto handle = widgets::ShowDeleteConfirmationPopup(ui_.main_app()->navigator(), text, std::move(op), {}, {},
                                                     [this](std::optional<bool> r) { confirm_result_ = r; });
  return handle && ui_.WaitForItem("deleteConfirmationPopup");
}

bool UiGallery::OpenCopyable(const QString& text) {
  // No callback is given: this dialog has no answer to record.
  auto handle = widgets::ShowCopyableTextPopup(ui_.main_app()->navigator(), text);
  return handle && ui_.WaitForItem("copyableTextPopup");
}

}  // namespace velmora::test
