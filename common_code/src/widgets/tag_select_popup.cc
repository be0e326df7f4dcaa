/*
 * Lets the user choose tags from chips and type new ones, then hands back the merged list.
 * TagSelectState holds the tags and their rules, TagChipModel mirrors its chips as list rows, and
 * TagSelectPopup connects both to the view. A user action changes the state first; sync() then
 * carries the difference into the model, and chipsChanged follows. Confirming closes the popup's
 * handle with the result, while cancelling dismisses it without one.
 */
#include "common_code/src/widgets/tag_select_popup.h"

#include <algorithm>

namespace velmora::widgets {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  // Text of white space alone becomes empty, which addNewTagToList() refuses.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\r\f\v");
  return text.substr(first, last - first + 1);
}

// Characters, not bytes.
int Length(const std::string& text) { return static_cast<int>(QString::fromStdString(text).size()); }

}  // namespace

TagSelectState::TagSelectState(const std::vector<std::string>& allTags,
                               const std::vector<std::string>& currentTags)
    : selected_(currentTags) {
  for (const auto& tag : allTags) {
    // Current tags get no chip here but stay in selected_, so ok() returns them whatever is
    // toggled.
    if (!Contains(currentTags, tag)) displayed_.push_back(tag);
  }
}

std::string TagSelectState::validate(const std::string& text) {
  // Measures the text as typed, so spaces around a tag use up length too.
  return Length(text) > kMaxLength ? "Tag must be at most 25 characters" : "";
}

bool TagSelectState::addNewTagToList(const std::string& text) {
  if (!validate(text).empty()) return false;
  const std::string tag = Trim(text);
  if (tag.empty() || Length(tag) > kMaxLength) return false;
  displayed_.push_back(tag);
  selected_.push_back(tag);
  // A new tag appears as a chip that is already selected.
  chosen_.push_back(tag);
  return true;
}

void TagSelectState::toggleChip(int index) {
  if (index < 0 || index >= static_cast<int>(displayed_.size())) return;
  const std::string& tag = displayed_[index];
  if (Contains(chosen_, tag)) {
    // Removes every equal entry, since adding the same tag twice puts it into chosen_ twice. The
    // reference points into displayed_, so it stays valid.
    std::erase(chosen_, tag);
  } else {
    chosen_.push_back(tag);
  }
}

bool TagSelectState::chipSelected(int index) const {
  return index >= 0 && index < static_cast<int>(displayed_.size()) && Contains(chosen_, displayed_[index]);
}

std::vector<std::string> TagSelectState::ok(const std::string& fieldText) {
  // Text still in the field counts as if submitted. Blank or too long text is refused, and the
  // other tags are still returned.
  addNewTagToList(fieldText);
  std::vector<std::string> result;
  for (const auto* list : {&selected_, &chosen_}) {
    for (const auto& tag : *list) {
      // Keeps the first of equal tags, current ones ahead of chosen ones: {a, new} and {b, new}
      // give {a, new, b}.
      if (!Contains(result, tag)) result.push_back(tag);
    }
  }
  return result;
}

int TagChipModel::rowCount(const QModelIndex& parent) const {
  // A flat list: rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(chips_.size());
}

QVariant TagChipModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(chips_.size())) return {};
  const auto& chip = chips_[index.row()];
  if (role == kText || role == Qt::DisplayRole) return chip.first;
  if (role == kSelected) return chip.second;
  return {};
}

QHash<int, QByteArray> TagChipModel::roleNames() const {
  return {{kText, "text"}, {kSelected, "selected"}};
}

void TagChipModel::sync(const TagSelectState& state) {
  const auto& tags = state.displayedTags();
  const int old_size = static_cast<int>(chips_.size());
  // Displayed tags are only ever appended, so existing rows keep their text and position, and just
  // their selection is compared.
  for (int i = 0; i < old_size; ++i) {
    const bool selected = state.chipSelected(i);
    if (chips_[i].second != selected) {
      chips_[i].second = selected;
      emit dataChanged(index(i), index(i), {kSelected});
    }
  }
  if (static_cast<int>(tags.size()) > old_size) {
    // The last row is inclusive: growing from 3 to 5 tags announces rows 3 to 4. Rows must be
    // added between the begin and end calls, or attached views lose count.
    beginInsertRows({}, old_size, static_cast<int>(tags.size()) - 1);
    for (int i = old_size; i < static_cast<int>(tags.size()); ++i) {
      chips_.emplace_back(QString::fromStdString(tags[i]), state.chipSelected(i));
    }
    endInsertRows();
  }
}

TagSelectPopup::TagSelectPopup(const std::vector<std::string>& allTags,
                               const std::vector<std::string>& currentTags, QObject* parent)
    : QObject(parent), state_(allTags, currentTags) {
  chip_model_.sync(state_);
}

void TagSelectPopup::chipsUpdated() {
  // The model is brought up to date before the signal, so its listeners find both in step.
  chip_model_.sync(state_);
  emit chipsChanged();
}

QVariantList TagSelectPopup::chips() const {
  QVariantList out;
  const auto& tags = state_.displayedTags();
  for (int i = 0; i < static_cast<int>(tags.size()); ++i) {
    out.push_back(QVariantMap{{QStringLiteral("text"), QString::fromStdString(tags[i])},
                              {QStringLiteral("selected"), state_.chipSelected(i)}});
  }
  return out;
}

void TagSelectPopup::textEdited(const QString& text) {
  const QString next = QString::fromStdString(TagSelectState::validate(text.toStdString()));
  if (next == validation_) return;
  validation_ = next;
  emit validationChanged();
}

void TagSelectPopup::submit(const QString& text) {
  // Refreshes validation_, which decides below whether the field is cleared: text that is too long
  // stays for correction, while blank text adds nothing but is cleared.
  textEdited(text);
  if (state_.addNewTagToList(text.toStdString())) chipsUpdated();
  if (validation_.isEmpty()) emit clearField();
}

void TagSelectPopup::toggleChip(int index) {
  state_.toggleChip(index);
  // An index out of range changes no tag, yet chipsChanged is still emitted.
  chipsUpdated();
}

void TagSelectPopup::ok(const QString& fieldText) {
  textEdited(fieldText);
  const auto result = state_.ok(fieldText.toStdString());
  // Unlike submit(), this clears the field even when its text was refused.
  emit clearField();
  QStringList tags;
  for (const auto& tag : result) tags << QString::fromStdString(tag);
  // Without a handle the result goes nowhere and nothing is closed.
  if (handle_) handle_->close(tags);
}

void TagSelectPopup::cancel() {
  if (handle_) handle_->dismiss();
}

}  // namespace velmora::widgets
