/*
 * Turns two providers, the workspace list and the permissions, into the state and rows that the
 * picker's view draws. A change in either one runs update(), which reads both again, stores the
 * result and emits changed(), upon which the view asks for the rows anew. The picker ends through
 * its dialog handle: pick() closes it with an id, add() dismisses it without one. The handle must
 * be set before either can close anything.
 */
#include "common_code/src/screens/workspace/workspace_select_popup.h"

#include <algorithm>

#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/workspace_notifiers.h"

namespace velmora::screens {

std::vector<api::Workspace> OrderWorkspaces(std::vector<api::Workspace> list,
                                            const std::string& currentId) {
  if (currentId.empty()) return list;
  // With A, B, C and B current the result is B, A, C. The stable variant matters: std::partition
  // could swap A and C. When no id matches, the order stays as it came.
  std::stable_partition(list.begin(), list.end(),
                        [&](const api::Workspace& w) { return w.id && *w.id == currentId; });
  return list;
}

WorkspaceSelectPopup::WorkspaceSelectPopup(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {
  list_ = context_.container.listen(providers::workspaceListProvider,
                                    [this](const auto&) { update(); });
  permissions_ = context_.container.listen(providers::permissionsProvider,
                                           [this](const auto&) { update(); });
  // Fills the fields from what the providers hold already, so the view doesn't have to wait for a
  // first change.
  update();
}

void WorkspaceSelectPopup::update() {
  const auto permissions = context_.container.read(providers::permissionsProvider);
  current_ = permissions ? permissions->workspaceId.value_or("") : "";
  const auto list = context_.container.read(providers::workspaceListProvider);
  if (list.isLoading()) {
    state_ = QStringLiteral("loading");
  } else if (list.hasError() || !list.valueOrNull()) {
    state_ = QStringLiteral("failed");
  } else {
    state_ = QStringLiteral("loaded");
    // shown_ is replaced only here, so it keeps the last loaded list through a reload or failure;
    // rows() therefore checks state_ before using it.
    shown_ = OrderWorkspaces(*list.valueOrNull(), current_);
  }
  emit changed();
}

QVariantList WorkspaceSelectPopup::rows() const {
  QVariantList out;
  if (state_ != QStringLiteral("loaded")) return out;
  for (const auto& w : shown_) {
    out.push_back(QVariantMap{{"id", QString::fromStdString(w.id.value_or(""))},
                              {"name", QString::fromStdString(w.name)},
                              {"iconUrl", QString::fromStdString(w.iconUrl.value_or(""))},
                              {"current", !current_.empty() && w.id == current_}});
  }
  return out;
}

void WorkspaceSelectPopup::refresh() {
  app::Guarded("Refreshing the workspaces",
               [&] { context_.container.invalidate(providers::workspaceListProvider); });
}

void WorkspaceSelectPopup::add() {
  // Dismissing may destroy this object and context_ with it, so the navigator is reached through a
  // copy on the stack.
  app::ScreenContext context = context_;
  // This object goes with its dialog: nothing of it is used after this.
  if (handle_ && handle_->isOpen()) handle_->dismiss();
  context.navigator.showDialog("AddEditWorkspaceDialog", {{"defaultName", "Workspace"}}, true);
}

void WorkspaceSelectPopup::pick(int row) {
  // handle_ is a QPointer and turns null when the handle is deleted. A second click on a picker
  // that is already closing finds it not open and does nothing.
  if (row < 0 || row >= static_cast<int>(shown_.size()) || !handle_ || !handle_->isOpen()) return;
  handle_->close(QString::fromStdString(shown_[static_cast<size_t>(row)].id.value_or("")));
}

}  // namespace velmora::screens
