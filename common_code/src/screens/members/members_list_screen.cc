/*
 * Shows the current workspace's members as rows and carries out what the rows ask for: removal,
 * leaving, inviting and role changes. The constructor subscribes to the member and permission
 * providers; a change in either runs update(), which rebuilds the rows from the providers' present
 * values. Removals and badge taps bring back only ids and look the member up again in the loaded
 * list before opening a dialog. The dialog callbacks that call the backend hold the container
 * pointer and copied values instead of the screen, so they can finish after the screen is gone,
 * but the container must outlive them.
 */
#include "common_code/src/screens/members/members_list_screen.h"

#include <exception>
#include <memory>

#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/members/member_rules.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "common_code/src/widgets/snack_bar.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
using namespace members;
namespace {

using PopupHolder = std::shared_ptr<QPointer<app::DialogHandle>>;

// The guarded pointer turns null when the screen is destroyed, so an answer that arrives later
// shows nothing.
void ShowSnack(const QPointer<QObject>& screen, const char* text) {
  if (screen) widgets::SnackBarMessenger::instance().show(QString::fromUtf8(text));
}

// One member: the popup closes when the backend has answered; the outcome
// shows as a snack bar. Leaving (the caller's own entry) drops the current
// workspace so that another one is chosen.
state::Task<bool> RemoveOne(state::ProviderContainer* container, std::string id, bool myself,
                            PopupHolder popup, QPointer<QObject> screen) {
  // Two flags because a refusal and an exception both leave `removed` false, yet each has its own
  // message.
  bool removed = false;
  bool failed = false;
  try {
    auto& notifier = container->readNotifier(providers::memberListProvider);
    state::Task<bool> removal = notifier.removeResource(id);
    removed = co_await removal;
  } catch (const std::exception& e) {
    // The exception ends here: whoever awaits this task gets a plain false, not a failed task.
    state::namedLogger("WorkspaceDetailsMembersScreen")->info("Removing member failed: {}", e.what());
    failed = true;
  }
  // The dialog may have been closed or destroyed during the await, so both the handle and its open
  // state are tested. It closes before any snack bar is shown.
  if (*popup && (*popup)->isOpen()) (*popup)->close(removed);
  if (failed) {
    ShowSnack(screen, "Something went wrong");
  } else if (!removed) {
    ShowSnack(screen, "Failed to remove member");
  } else if (myself) {
    // Reached only after an accepted removal, since the branches above take failure and refusal. A
    // refused leave therefore keeps the current workspace.
    container->readNotifier(providers::currentWorkspaceProvider).setCurrent(std::nullopt);
  }
  co_return removed;
}

// Several members, each as selected (the backend decides which it takes):
// every removal starts at once; the outcome is reported once all have
// answered (true only when every one was accepted). The caller's own
// accepted removal drops the current workspace, as leaving does.
state::Task<bool> RemoveAll(state::ProviderContainer* container, std::vector<std::string> ids,
                            std::optional<std::string> myself) {
  std::vector<state::Task<bool>> removals;
  auto& notifier = container->readNotifier(providers::memberListProvider);
  // Tasks are collected first and awaited in a second loop, so the removals overlap. Awaiting here
  // would run them one after another. The order matches `ids`, which the next loop relies on when
  // it pairs removals[i] with ids[i].
  for (const auto& id : ids) removals.push_back(notifier.removeResource(id));
  bool ok = true;
  bool left = false;
  std::exception_ptr failure;
  for (size_t i = 0; i < removals.size(); ++i) {
    // The try sits inside the loop so that one failing removal does not stop the remaining ones
    // from being awaited.
    try {
      const bool removed = co_await removals[i];
      ok = ok && removed;
      // Tracked apart from `ok`: with answers true, false, true and the caller's entry first, `ok`
      // ends false but `left` is true.
      left = left || (removed && myself && ids[i] == *myself);
    } catch (...) {
      // The first exception is kept for the rethrow; later ones only leave the result false.
      if (!failure) failure = std::current_exception();
      ok = false;
    }
  }
  // This must come before the rethrow. Otherwise a caller who has left would stay in the workspace
  // whenever another removal threw.
  if (left) container->readNotifier(providers::currentWorkspaceProvider).setCurrent(std::nullopt);
  if (failure) std::rethrow_exception(failure);
  co_return ok;
}

// The row as the view reads it; its keys are looked up by name, and "id" is what removeSelected
// reads back from a selected row.
QVariantMap MemberRow(const api::Member& m, bool canInvite, bool canDelete) {
  const bool myself = On(m.isMyself);
  const bool owner = On(m.isOwner);
  // The owner cannot leave, so the owner's own row shows a disabled "Remove". Another member's own
  // row shows an enabled "Leave " even without the right to delete, while other people's rows show
  // a button only with that right.
  const bool leave = myself && !owner;
  return {{"id", QString::fromStdString(m.id)},
          {"name", MemberName(m)},
          {"pending", On(m.isPending)},
          {"badges", BadgesToVariant(MemberBadges(m, false, canInvite))},
          {"buttonShown", myself || canDelete},
          {"buttonLabel", leave ? QStringLiteral("Leave ") : QStringLiteral("Remove")},
          {"buttonIcon", leave ? QStringLiteral("cancel") : QStringLiteral("delete")},
          {"buttonEnabled", !owner}};
}

}  // namespace

namespace members {

// Dismissing the dialog and returning something that is not a member both reach `done` as an empty
// optional, so the caller cannot tell them apart. `done` itself may be empty and is tested before
// the call.
void ShowAddNewMemberDialog(app::ScreenContext& context, std::optional<QString> doneLabel,
                            std::function<void(std::optional<api::Member>)> done) {
  app::RouteParams params;
  if (doneLabel) params["doneLabel"] = doneLabel->toStdString();
  context.navigator.showDialog("AddNewMemberDialog", params, true, [done](std::optional<QVariant> result) {
    if (done) done(result ? MemberFromVariant(*result) : std::nullopt);
  });
}

// The member is captured by value because the picker answers later, when the list the reference
// points into may be gone.
void EditMemberRoles(app::ScreenContext& context, const api::Member& member, bool onlyWhenChanged) {
  state::ProviderContainer* container = &context.container;
  context.navigator.showDialog(
      "RoleSelectPopup", {{"selectedRoles", RolesParam(member.roles)}}, true,
      [container, member, onlyWhenChanged](std::optional<QVariant> result) {
        if (!result) return;
        auto roles = RolesFromVariant(*result);
        if (!roles) return;
        // Absent roles compare as an empty list, so going from no roles to an empty answer sends
        // nothing here.
        if (onlyWhenChanged && *roles == member.roles.value_or(std::vector<api::MemberRole>{})) return;
        try {
          auto edit = container->readNotifier(providers::memberListProvider)
                          .editResource(member.copyWith({.roles = *roles}));
          // A failure can come in two ways: through the finished task, handled here, or as an
          // exception thrown before a task is returned, handled by the catch below. Either way it
          // is only logged.
          edit.then([](const state::Task<bool>& t) {
            if (t.failed()) {
              state::namedLogger("MemberNameWithRoles")->info("Editing roles failed: {}",
                                                              state::describeError(t.error()));
            }
          });
        } catch (const std::exception& e) {
          state::namedLogger("MemberNameWithRoles")->info("Editing roles failed: {}", e.what());
        }
      });
}

void ShowOwnerInfoPopup(app::ScreenContext& context) {
  context.navigator.showDialog("InfoPopup", {{"isOwner", "1"}}, true);
}

}  // namespace members

// Both models are children of this object, so Qt deletes them with it. The error view's retry
// invalidates the member provider instead of calling back into the screen.
WorkspaceDetailsMembersScreen::WorkspaceDetailsMembersScreen(app::ScreenContext& context, QObject* parent)
    : QObject(parent),
      context_(context),
      list_(new widgets::LoadingScrollModel(this)),
      error_model_(new widgets::ErrorViewModel(
          [container = &context.container] { container->invalidate(providers::memberListProvider); }, this)) {
  list_->setRemoveLabel(QStringLiteral("Remove selected"));
  list_->setShowEditAll(false);
  list_->setShowLabels(wide_);
  list_->setOnRemoveSelected([this](const QVariantList& selected) { removeSelected(selected); });
  list_->setOnCancel([this] { list_->setSelectionMode(false); });
  members_subscription_ = context_.container.listen(providers::memberListProvider, [this](const auto&) { update(); });
  // Rights decide both the row buttons and badges and the screen's own properties, so this
  // listener also emits the signal; a change of members touches only the rows.
  permissions_subscription_ = context_.container.listen(providers::permissionsProvider, [this](const auto&) {
    update();
    emit rightsChanged();
  });
  // Fills the list from what the providers already hold, without waiting for a change.
  update();
}

WorkspaceDetailsMembersScreen::~WorkspaceDetailsMembersScreen() = default;

// Read afresh on each call and not cached. While there is no value, isOwner(), canInvite() and
// canDelete() all answer false.
std::optional<api::WorkspacePermissions> WorkspaceDetailsMembersScreen::permissions() const {
  return context_.container.read(providers::permissionsProvider);
}

bool WorkspaceDetailsMembersScreen::isOwner() const {
  const auto p = permissions();
  return p && On(p->isOwner);
}

bool WorkspaceDetailsMembersScreen::canInvite() const {
  const auto p = permissions();
  return p && On(p->canInviteMembers);
}

bool WorkspaceDetailsMembersScreen::checkable() const { return canInvite(); }

bool WorkspaceDetailsMembersScreen::canDelete() const {
  const auto p = permissions();
  return p && On(p->canDeleteMembers);
}

QString WorkspaceDetailsMembersScreen::emptyText() const {
  return canInvite() ? QStringLiteral(
                           "Looks like there is nobody here yet. Ask your team members to join your "
                           "workspace: ")
                     : QStringLiteral("Nothing here yet");
}

// The card is created on the owner's first read and then reused. `card_` is a guarded pointer, so
// if the embedded screen is destroyed the next read builds a new one. Losing ownership hides the
// card but does not delete it.
QVariantMap WorkspaceDetailsMembersScreen::workspaceCard() {
  if (!isOwner()) return {};
  if (!card_) {
    card_spec_ = app::EmbedScreen(context_, "WorkspaceCard", {}, this);
    card_ = card_spec_.value(QStringLiteral("screen")).value<QObject*>();
  }
  return card_spec_;
}

// Returns copies, and an empty list while nothing is loaded, so lookups then find no member. A
// pointer from FindById is valid only while the caller keeps the returned vector.
std::vector<api::Member> WorkspaceDetailsMembersScreen::loadedMembers() const {
  const auto value = context_.container.read(providers::memberListProvider);
  if (!value.valueOrNull()) return {};
  return SelfFirst(*value.valueOrNull());
}

// The rights are read once per pass so that every row is built from the same answer.
void WorkspaceDetailsMembersScreen::update() {
  const auto value = context_.container.read(providers::memberListProvider);
  const bool invite = canInvite();
  const bool remove = canDelete();
  // The caller first; loading and failure pass through.
  state::AsyncValue<std::vector<api::Member>> ordered = value;
  if (value.isData()) ordered = state::AsyncValue<std::vector<api::Member>>::data(SelfFirst(*value.valueOrNull()));
  list_->setItems(MapItems(ordered, [&](const api::Member& m) -> QVariant { return MemberRow(m, invite, remove); }));
}

void WorkspaceDetailsMembersScreen::refresh() {
  pull_->run([this] { return context_.container.refresh(providers::memberListProvider); });
}

void WorkspaceDetailsMembersScreen::setAvailableWidth(double width) {
  const bool wide = !providers::Config::isMobile(width);
  // Repeated widths on the same side of the mobile limit stop here, which keeps a resize from
  // emitting a signal at each step.
  if (wide == wide_) return;
  wide_ = wide;
  list_->setShowLabels(wide_);
  emit rightsChanged();
}

void WorkspaceDetailsMembersScreen::invite() { ShowAddNewMemberDialog(context_, std::nullopt); }

void WorkspaceDetailsMembersScreen::openMember(const QString& id) {
  context_.navigator.push(MemberLocation(id.toStdString()));
}

void WorkspaceDetailsMembersScreen::enterSelection() { list_->setSelectionMode(true); }

void WorkspaceDetailsMembersScreen::removeMember(const QString& id) {
  const auto members = loadedMembers();
  const api::Member* member = FindById(members, id.toStdString());
  if (!member) return;
  const bool myself = On(member->isMyself);
  // The same rules as the row's button: the owner cannot be removed, and
  // others only with the right.
  if (On(member->isOwner) || (!myself && !canDelete())) return;
  // The callback must exist before the dialog does, yet it needs the dialog's handle. The shared
  // holder solves this: it is captured empty and filled when the popup call returns.
  auto popup = std::make_shared<QPointer<app::DialogHandle>>();
  state::ProviderContainer* container = &context_.container;
  QPointer<QObject> screen(this);
  // Copied because `member` points into the local list, which is gone when the user confirms.
  const std::string memberId = member->id;
  *popup = widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure you want to remove this member from the workspace?"),
      [container, memberId, myself, popup, screen]() {
        return RemoveOne(container, memberId, myself, popup, screen);
      },
      QStringLiteral("Removing member..."), QStringLiteral("Member successfully removed from the workspace."));
}

void WorkspaceDetailsMembersScreen::removeSelected(const QVariantList& selected) {
  const auto members = loadedMembers();
  // Sent as selected, the caller's own entry and the owner's included.
  std::vector<std::string> ids;
  std::optional<std::string> myself;
  for (const QVariant& row : selected) {
    // A selected row whose member is no longer in the loaded list is skipped, and if none is left
    // no dialog opens.
    if (const auto* m = FindById(members, row.toMap().value(QStringLiteral("id")).toString().toStdString())) {
      ids.push_back(m->id);
      if (On(m->isMyself)) myself = m->id;
    }
  }
  if (ids.empty()) return;
  state::ProviderContainer* container = &context_.container;
  widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure you want to remove these members from the workspace?"),
      [container, ids, myself]() { return RemoveAll(container, ids, myself); }, QStringLiteral("Removing members..."),
      QStringLiteral("Members successfully removed from the workspace."));
}

// The action names are those of the badges in the row. The right to invite is tested again because
// it may have changed since the row was built.
void WorkspaceDetailsMembersScreen::tapBadge(const QString& memberId, const QString& action) {
  const auto members = loadedMembers();
  const api::Member* member = FindById(members, memberId.toStdString());
  if (!member) return;
  if (action == QStringLiteral("ownerInfo")) {
    ShowOwnerInfoPopup(context_);
  } else if (action == QStringLiteral("editRoles") && canInvite()) {
    EditMemberRoles(context_, *member, false);
  }
}

}  // namespace velmora::screens
