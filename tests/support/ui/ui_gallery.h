// A test page of the shared views with scripted states, shown over the real
// app's window (in the real App module, with its theme and navigator). The
// test sets a section and each view's state, clicks through UiApp, and reads
// here what the views handed to their callers.
//
//   UiApp ui;  ui.Start({.signed_in = true});
//   UiGallery gallery(ui);
//   ASSERT_TRUE(gallery.Show());
//   gallery.SetSection("grid");
//   gallery.SetGridState("failed");
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

#include "common_code/src/widgets/delete_confirmation_popup.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/selection.h"
#include "common_code/src/widgets/tag_filter.h"

class QQuickItem;

namespace velmora::test {

class UiApp;

class UiGallery : public QObject {
  Q_OBJECT
  // "grid", "list", "filtered", "filteredList", "scroll" or "icons".
  Q_PROPERTY(QString section READ section NOTIFY sectionChanged)
  Q_PROPERTY(QObject* grid READ grid CONSTANT)
  Q_PROPERTY(QObject* list READ list CONSTANT)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  Q_PROPERTY(QObject* filtered READ filtered CONSTANT)
  Q_PROPERTY(QObject* tagFilter READ tagFilter CONSTANT)
  Q_PROPERTY(QObject* filteredList READ filteredList CONSTANT)
  Q_PROPERTY(QObject* listTagFilter READ listTagFilter CONSTANT)
  Q_PROPERTY(QObject* scroll READ scroll CONSTANT)
 public:
  explicit UiGallery(UiApp& ui);
  ~UiGallery() override;

  // Puts the page over the app's window; false when it cannot be built.
  bool Show();
  void SetSection(const std::string& section);

  // "loading", "refreshing", "failed", "empty" or "loaded" (three apps).
  void SetGridState(const std::string& state);
  void SetListState(const std::string& state);
  // Items {name, tags}; the offered tags and the caller's stored selection.
  void SetFilteredItems(const std::vector<std::pair<std::string, std::vector<std::string>>>& items,
                        const std::vector<std::string>& offered, const std::vector<std::string>& stored);
  widgets::LoadingScrollModel& scrollModel() { return *scroll_; }
  void SetScrollItems(const widgets::ItemList& items);

  // Dialogs through the app's navigator.
  bool OpenTagPicker(const std::vector<std::string>& all, const std::vector<std::string>& current);
  bool OpenConfirmation(const QString& text, widgets::DeleteConfirmationPopup::Operation op);
  bool OpenCopyable(const QString& text);

  // What the views handed over.
  int refreshes() const { return refreshes_; }
  const std::vector<std::vector<std::string>>& reportedTags() const { return reported_tags_; }
  const std::vector<QVariantList>& removed() const { return removed_; }
  const std::vector<QVariantList>& edited() const { return edited_; }
  int cancels() const { return cancels_; }
  // Set once the dialog closed: its result (none: dismissed).
  const std::optional<std::optional<std::vector<std::string>>>& tagResult() const { return tag_result_; }
  const std::optional<std::optional<bool>>& confirmResult() const { return confirm_result_; }

  QString section() const { return section_; }
  QObject* grid() { return grid_; }
  QObject* list() { return list_; }
  QObject* errorModel() { return error_; }
  QObject* filtered() { return filtered_; }
  QObject* tagFilter() { return tag_filter_; }
  QObject* filteredList() { return filtered_list_; }
  QObject* listTagFilter() { return list_tag_filter_; }
  QObject* scroll() { return scroll_; }

 signals:
  void sectionChanged();

 private:
  UiApp& ui_;
  QString section_ = QStringLiteral("grid");
  QPointer<QQuickItem> page_;
  widgets::LoadingListModel* grid_;
  widgets::LoadingListModel* list_;
  widgets::ErrorViewModel* error_;
  widgets::LoadingListModel* filtered_;
  widgets::TagFilterModel* tag_filter_;
  widgets::LoadingListModel* filtered_list_;
  widgets::TagFilterModel* list_tag_filter_;
  widgets::LoadingScrollModel* scroll_;
  std::string grid_state_ = "loading";
  int refreshes_ = 0;
  int cancels_ = 0;
  std::vector<std::vector<std::string>> reported_tags_;
  std::vector<QVariantList> removed_;
  std::vector<QVariantList> edited_;
  std::optional<std::optional<std::vector<std::string>>> tag_result_;
  std::optional<std::optional<bool>> confirm_result_;
};

}  // namespace velmora::test
