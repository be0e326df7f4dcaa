// TagSelectPopup's C++ side: the dialog that adds tags to a computer or an
// app. It only adds: the item's own tags always stay in the result, first,
// then the typed tags, then the chosen existing ones (each text once). "OK"
// closes its dialog handle with the list; "Cancel" with nothing.
#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <string>
#include <vector>

#include "common_code/src/app/app_navigator.h"

namespace velmora::widgets {

class TagSelectState {
 public:
  static constexpr int kMaxLength = 25;

  TagSelectState(const std::vector<std::string>& allTags, const std::vector<std::string>& currentTags);

  // The validator's message for a text, empty when it passes.
  static std::string validate(const std::string& text);
  // Adds a typed tag (trimmed; rejected when the validator rejects it or
  // nothing is left). Answers whether it was added.
  bool addNewTagToList(const std::string& text);
  // Selects or unselects the chip at `index`.
  void toggleChip(int index);
  bool chipSelected(int index) const;
  // "OK": adds the field's text, then the result.
  std::vector<std::string> ok(const std::string& fieldText);

  const std::vector<std::string>& displayedTags() const { return displayed_; }
  const std::vector<std::string>& selectedTags() const { return selected_; }
  const std::vector<std::string>& chosenTags() const { return chosen_; }

 private:
  std::vector<std::string> selected_;
  std::vector<std::string> displayed_;
  std::vector<std::string> chosen_;
};

// The chips as a list model, so that a chip is never rebuilt under the
// pointer while it is being clicked (rows are appended, flags updated).
class TagChipModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { kText = Qt::UserRole + 1, kSelected };
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  void sync(const TagSelectState& state);

 private:
  std::vector<std::pair<QString, bool>> chips_;
};

class TagSelectPopup : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the screen objects")
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString fieldLabel READ fieldLabel CONSTANT)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QString existingLabel READ existingLabel CONSTANT)
  Q_PROPERTY(QString cancelLabel READ cancelLabel CONSTANT)
  Q_PROPERTY(QString okLabel READ okLabel CONSTANT)
  Q_PROPERTY(int maxLength READ maxLength CONSTANT)
  Q_PROPERTY(QString validationError READ validationError NOTIFY validationChanged)
  // {text, selected} per chip.
  Q_PROPERTY(QVariantList chips READ chips NOTIFY chipsChanged)
  // The same chips as a model (roles text and selected) for the view.
  Q_PROPERTY(QObject* chipModel READ chipModel CONSTANT)
 public:
  TagSelectPopup(const std::vector<std::string>& allTags, const std::vector<std::string>& currentTags,
                 QObject* parent = nullptr);

  // The dialog the result goes to.
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }
  const TagSelectState& state() const { return state_; }

  QString title() const { return QStringLiteral("Add tag"); }
  QString fieldLabel() const { return QStringLiteral("Add a new tag"); }
  QString hint() const { return QStringLiteral("Tag name..."); }
  QString existingLabel() const { return QStringLiteral("or add existing tags: "); }
  QString cancelLabel() const { return QStringLiteral("Cancel"); }
  QString okLabel() const { return QStringLiteral("OK"); }
  int maxLength() const { return TagSelectState::kMaxLength; }
  QString validationError() const { return validation_; }
  QVariantList chips() const;
  QObject* chipModel() { return &chip_model_; }

  // The validator, as the user types.
  Q_INVOKABLE void textEdited(const QString& text);
  // Return pressed or the field lost its focus: adds the text; the view
  // clears the field (clearField).
  Q_INVOKABLE void submit(const QString& text);
  Q_INVOKABLE void toggleChip(int index);
  Q_INVOKABLE void ok(const QString& fieldText);
  Q_INVOKABLE void cancel();

 signals:
  void validationChanged();
  void chipsChanged();
  void clearField();

 private:
  void chipsUpdated();

  TagSelectState state_;
  TagChipModel chip_model_;
  QString validation_;
  QPointer<app::DialogHandle> handle_;
};

}  // namespace velmora::widgets
