/*
 * Backs the workspace tab and its card with values that follow the permissions and the available
 * width. The tab embeds other screens by name and keeps the resulting maps, while the card copies
 * what it needs out of the permissions in update() and signals the view. Width changes are
 * reported only when they cross the mobile limit. The card's actions just open dialogs; the
 * changes come back later through the permissions subscription.
 */
#include "common_code/src/screens/workspace/workspace_tab.h"

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"

namespace velmora::screens {

WorkspaceScreen::WorkspaceScreen(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {
  permissions_ = context_.container.listen(
      providers::permissionsProvider,
      [this](const std::optional<api::WorkspacePermissions>&) { emit permissionsChanged(); });
}

QVariantMap WorkspaceScreen::body() {
  // Built on first read and then kept, so repeated reads from QML get the same embedded screen,
  // with this object passed as its parent.
  if (body_.isEmpty()) body_ = app::EmbedScreen(context_, "WorkspaceDetailsMembersScreen", {}, this);
  return body_;
}

QVariantMap WorkspaceScreen::accountIcon() {
  // Leaves account_icon_ filled, so going wide and back to narrow shows the same embedded icon
  // again.
  if (wide_) return {};
  if (account_icon_.isEmpty()) account_icon_ = app::EmbedScreen(context_, "AccountIcon", {}, this);
  return account_icon_;
}

void WorkspaceScreen::setAvailableWidth(double width) {
  const bool next = !providers::Config::isMobile(width);
  if (next == wide_) return;
  wide_ = next;
  emit wideChanged();
}

void WorkspaceScreen::refresh() {
  app::Guarded("Refreshing the members",
               [&] { context_.container.invalidate(providers::memberListProvider); });
}

WorkspaceCard::WorkspaceCard(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {
  permissions_ = context_.container.listen(
      providers::permissionsProvider,
      [this](const std::optional<api::WorkspacePermissions>&) { update(); });
  update();
}

void WorkspaceCard::update() {
  const auto permissions = context_.container.read(providers::permissionsProvider);
  // Without permissions the id and name become empty and owner_ false, which makes canManage()
  // false and the heading "Workspace".
  id_ = QString::fromStdString(permissions ? permissions->workspaceId.value_or("") : "");
  name_ = QString::fromStdString(permissions ? permissions->workspaceName.value_or("") : "");
  // Kept apart from icon_url_ because an absent address and an empty one both become an empty
  // QString. edit() passes "iconUrl" on only when there was one.
  has_icon_url_ = permissions && permissions->workspaceIconUrl.has_value();
  icon_url_ = QString::fromStdString(has_icon_url_ ? *permissions->workspaceIconUrl : "");
  owner_ = permissions && permissions->isOwner.value_or(false);
  emit changed();
}

void WorkspaceCard::setWindowWidth(double width) {
  const bool next = providers::Config::isMobile(width);
  if (next == narrow_) return;
  narrow_ = next;
  emit changed();
}

void WorkspaceCard::edit() {
  // Checked here as well as in the view, since this method can be called directly and the rights
  // may have changed since the button was drawn.
  if (!canManage()) return;
  app::RouteParams params{{"isEdit", "1"},
                          {"defaultName", ""},
                          {"workspaceId", id_.toStdString()},
                          {"name", name_.toStdString()}};
  if (has_icon_url_) params["iconUrl"] = icon_url_.toStdString();
  context_.navigator.showDialog("AddEditWorkspaceDialog", params, true);
}

void WorkspaceCard::remove() {
  if (!canManage()) return;
  context_.navigator.showDialog("DeleteWorkspaceDialog", {{"workspaceId", id_.toStdString()}}, true);
}

}  // namespace velmora::screens
