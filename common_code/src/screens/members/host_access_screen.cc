/*
 * Handles who may use one computer: a picker for choosing a member, the list of members with
 * access, and the page around that list. Adding a member runs from the list to the picker, which
 * leaves out those already present, and then to the permissions dialog. The list and the picker
 * both rebuild what they show from the providers whenever these change. Removals go through a
 * confirmation popup and work on copied ids and the container, so they do not depend on the
 * screen.
 */
#include "common_code/src/screens/members/host_access_screen.h"

#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/members/member_rules.h"
#include "common_code/src/screens/members/members_list_screen.h"
#include "common_code/src/screens/members/permissions_dialog.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "common_code/src/widgets/snack_bar.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
using namespace members;
namespace {

// The parameters are taken by value and so live in the coroutine frame: the removal can go on
// after the closure or screen that started it is gone. The container is only pointed to and must
// outlive the task.
state::Task<bool> UnassignMember(state::ProviderContainer* container, std::string hostId, std::string memberId) {
  auto& notifier = container->readNotifier(providers::hostMemberListProvider(hostId));
  state::Task<bool> removal = notifier.removeResource(memberId);
  co_return co_await removal;
}

state::Task<bool> UnassignMembers(state::ProviderContainer* container, std::string hostId,
                                  std::vector<api::Member> members) {
  auto& notifier = container->readNotifier(providers::hostMemberListProvider(hostId));
  state::Task<bool> removal = notifier.bulkRemoveResource(std::move(members));
  co_return co_await removal;
}

}  // namespace

// Compares by id alone, so an excluded entry matches even if its name or rights differ, and the
// order is kept. From A, B and C with B excluded come A and C; with no exclusion list all three
// are offered.
std::vector<api::Member> members::OfferedMembers(const std::vector<api::Member>& members,
                                        const std::optional<std::vector<api::Member>>& excluded) {
  std::vector<api::Member> out;
  for (const auto& m : members) {
    const bool skip = excluded && std::any_of(excluded->begin(), excluded->end(),
                                              [&](const api::Member& e) { return e.id == m.id; });
    if (!skip) out.push_back(m);
  }
  return out;
}

// --- the member picker ---------------------------------------------------------

MemberSelectPopup::MemberSelectPopup(app::ScreenContext& context,
                                     std::optional<std::vector<api::Member>> excludedMembers, QString description,
                                     QString continueLabel)
    : context_(context),
      excluded_(std::move(excludedMembers)),
      description_(std::move(description)),
      continue_label_(std::move(continueLabel)) {
  members_subscription_ = context_.container.listen(providers::memberListProvider, [this](const auto&) { update(); });
  // Shows the present value at once. No dialog handle exists yet, so an embedded new-member dialog
  // made here gets it later from setHandle().
  update();
}

MemberSelectPopup::~MemberSelectPopup() = default;

// Called after the dialog has opened, since the popup must exist before it can be shown. It also
// passes the handle on to a new-member dialog that the constructor's update() may already have
// embedded.
void MemberSelectPopup::setHandle(QPointer<app::DialogHandle> handle) {
  handle_ = std::move(handle);
  // The embedded new-member dialog closes the picker itself.
  if (QObject* screen = invite_.value(QStringLiteral("screen")).value<QObject*>()) {
    screen->setProperty("dialogHandle", QVariant::fromValue<QObject*>(handle_.data()));
  }
}

void MemberSelectPopup::update() {
  // Once turned into the new-member dialog the picker no longer follows
  // the member list.
  if (showing_invite_) return;
  const auto permissions = context_.container.read(providers::permissionsProvider);
  // Permissions that are not there yet count as no right to invite.
  can_invite_ = permissions && On(permissions->canInviteMembers);
  const auto value = context_.container.read(providers::memberListProvider);
  if (value.isLoading()) {
    state_ = QStringLiteral("loading");
  } else if (value.hasError() || !value.valueOrNull()) {
    state_ = QStringLiteral("error");
  } else {
    offered_ = OfferedMembers(*value.valueOrNull(), excluded_);
    // With nobody left to offer, an inviting user goes straight to creating a member: if a
    // workspace has two members and both are excluded, the picker becomes the new-member dialog.
    // Without that right the state is "none".
    if (offered_.empty() && can_invite_) {
      showing_invite_ = true;
      invite_ = app::EmbedScreen(context_, "AddNewMemberDialog",
                                 {{"doneLabel", continue_label_.toStdString()}}, this);
      // When the switch happens after the dialog opened, setHandle() has already run, so the
      // handle is passed on again for the newly made screen.
      if (handle_) setHandle(handle_);
      state_ = QStringLiteral("invite");
    } else {
      state_ = offered_.empty() ? QStringLiteral("none") : QStringLiteral("list");
    }
  }
  emit changed();
}

// Rows keep the order of offered_, because pick() takes a row number as an index into that same
// vector.
QVariantList MemberSelectPopup::rows() const {
  QVariantList out;
  if (state_ != QStringLiteral("list")) return out;
  for (const auto& m : offered_) {
    out.push_back(QVariantMap{{"id", QString::fromStdString(m.id)}, {"name", QString::fromStdString(m.name)}});
  }
  return out;
}

void MemberSelectPopup::refresh() {
  if (showing_invite_) return;
  context_.container.invalidate(providers::memberListProvider);
}

void MemberSelectPopup::pick(int row) {
  // The row number comes from the view and may belong to an earlier list, so both the state and
  // the range are checked before indexing.
  if (state_ != QStringLiteral("list") || row < 0 || row >= static_cast<int>(offered_.size())) return;
  if (!handle_ || !handle_->isOpen()) return;
  // Stored before closing, because the dialog's result callback reads picked() and gets only true
  // from close().
  picked_ = offered_[static_cast<size_t>(row)];
  handle_->close(true);
}

void MemberSelectPopup::goBack() {
  if (handle_) handle_->dismiss();
}

// The new-member dialog opens while the picker stays open. Cancelling it returns to the picker; a
// new member becomes the pick and closes the picker too.
void MemberSelectPopup::inviteNew() {
  if (!can_invite_) return;
  QPointer<app::DialogHandle> handle = handle_;
  QPointer<MemberSelectPopup> self(this);
  ShowAddNewMemberDialog(context_, continue_label_, [self, handle](std::optional<api::Member> member) {
    if (!member || !self || !handle || !handle->isOpen()) return;
    self->picked_ = *member;
    handle->close(true);
  });
}

// Reports the chosen member through done, or an empty optional if the dialog ends without one. The
// returned handle is null when no dialog could be opened.
QPointer<app::DialogHandle> ShowMemberSelectPopup(app::ScreenContext& context,
                                                  std::optional<std::vector<api::Member>> excludedMembers,
                                                  QString description, QString continueLabel,
                                                  std::function<void(std::optional<api::Member>)> done) {
  auto* popup = new MemberSelectPopup(context, std::move(excludedMembers), std::move(description),
                                      std::move(continueLabel));
  // The popup may already be destroyed when the result arrives, so the callback holds a guarded
  // pointer and can fall back to the result itself.
  QPointer<MemberSelectPopup> guarded(popup);
  auto handle = context.navigator.showDialog(
      QStringLiteral("MemberSelectPopup"), app::AppView("MemberSelectPopup.qml"), popup, true,
      [guarded, done](std::optional<QVariant> result) {
        if (!done) return;
        // A pick, or the embedded new-member dialog's member.
        if (guarded && guarded->picked()) return done(guarded->picked());
        done(result ? MemberFromVariant(*result) : std::nullopt);
      });
  if (!handle) {
    // With no dialog there will be no result callback, so the caller gets its empty answer here.
    if (done) done(std::nullopt);
    return nullptr;
  }
  popup->setHandle(handle);
  return handle;
}

// --- the member list -------------------------------------------------------------

HostAccessPeopleScreen::HostAccessPeopleScreen(app::ScreenContext& context, std::string hostId, QObject* parent)
    : QObject(parent),
      context_(context),
      host_id_(std::move(hostId)),
      list_(new widgets::LoadingScrollModel(this)),
      error_model_(new widgets::ErrorViewModel(
          [container = &context.container, id = host_id_] {
            // Works on a captured container and id rather than on the screen's members.
            container->invalidate(providers::hostMemberListProvider(id));
          },
          this)) {
  list_->setRemoveLabel(QStringLiteral("Unassign all"));
  list_->setShowEditAll(false);
  list_->setShowLabels(wide_);
  list_->setOnRemoveSelected([this](const QVariantList& selected) { removeSelected(selected); });
  list_->setOnCancel([this] { list_->setSelectionMode(false); });
  members_subscription_ = context_.container.listen(providers::hostMemberListProvider(host_id_),
                                                    [this](const auto&) { update(); });
  permissions_subscription_ = context_.container.listen(providers::permissionsProvider, [this](const auto&) { update(); });
  update();
}

HostAccessPeopleScreen::~HostAccessPeopleScreen() = default;

// Runs for changes in the member list and in the permissions, since the invite right affects the
// badges of each row.
void HostAccessPeopleScreen::update() {
  const auto value = context_.container.read(providers::hostMemberListProvider(host_id_));
  // An error still held while a reload is under way is not logged; only a finished failure is.
  if (value.hasError() && !value.isLoading()) {
    state::namedLogger("HostAccessPeopleScreenState")
        ->error("Loading computer members failed: {}", state::describeError(value.errorOrNull()));
  }
  const auto permissions = context_.container.read(providers::permissionsProvider);
  const bool canInvite = permissions && On(permissions->canInviteMembers);
  list_->setItems(MapItems(value, [canInvite](const api::Member& m) -> QVariant {
    // The owner's row has "unassignEnabled" false, matching the check in unassign().
    return QVariantMap{{"id", QString::fromStdString(m.id)},
                       {"name", MemberName(m)},
                       {"badges", BadgesToVariant(MemberBadges(m, true, canInvite))},
                       {"permText", HostPermissionsText(&m, nullptr, false)},
                       {"permTextShort", HostPermissionsText(&m, nullptr, true)},
                       {"unassignEnabled", !On(m.isHostOwner)}};
  }));
}

// Returns a copy, so pointers found in it stay valid for as long as the caller keeps the result,
// even if the provider changes meanwhile. Empty means no list is available, which differs from a
// loaded list without members.
std::optional<std::vector<api::Member>> HostAccessPeopleScreen::loadedMembers() const {
  const auto value = context_.container.read(providers::hostMemberListProvider(host_id_));
  if (!value.valueOrNull()) return std::nullopt;
  return *value.valueOrNull();
}

void HostAccessPeopleScreen::refresh() {
  pull_->run([this] { return context_.container.refresh(providers::hostMemberListProvider(host_id_)); });
}

void HostAccessPeopleScreen::setAvailableWidth(double width) {
  const bool wide = !providers::Config::isMobile(width);
  // Width changes arrive often while resizing; only crossing the mobile limit relabels the list
  // and signals.
  if (wide == wide_) return;
  wide_ = wide;
  list_->setShowLabels(wide_);
  emit changed();
}

// If the list has not loaded, nothing is excluded and the picker offers all workspace members.
void HostAccessPeopleScreen::addMember() { showEditPermissions(loadedMembers()); }

void HostAccessPeopleScreen::showEditPermissions(std::optional<std::vector<api::Member>> members) {
  QPointer<HostAccessPeopleScreen> self(this);
  ShowMemberSelectPopup(
      context_, std::move(members),
      QStringLiteral("The selected member will have access to this computer. You can configure permissions in "
                     "the next step."),
      QStringLiteral("Continue"), [self](std::optional<api::Member> member) {
        if (!member || !self) return;
        // Only the id and name are taken over, so rights from the workspace entry do not leak into
        // this computer's entry. The permissions dialog starts with the right to connect alone.
        const api::Member fresh =
            api::withRights(api::Member{.id = member->id, .name = member->name}, {.canConnect = true});
        ShowEditHostMemberPermissionsDialog(self->context_, PermissionsTarget::forMember(fresh, self->host_id_));
      });
}

void HostAccessPeopleScreen::editPermissions(const QString& memberId) {
  // The row may have been removed since it was drawn, so the member is looked up again; an id no
  // longer found does nothing.
  const auto members = loadedMembers();
  if (!members) return;
  const auto* member = FindById(*members, memberId.toStdString());
  if (!member) return;
  ShowEditHostMemberPermissionsDialog(context_, PermissionsTarget::forMember(*member, host_id_));
}

void HostAccessPeopleScreen::unassign(const QString& memberId) {
  const auto members = loadedMembers();
  if (!members) return;
  const auto* member = FindById(*members, memberId.toStdString());
  // The owner is refused here as well, so the rule does not rest on the view's disabled button.
  if (!member || On(member->isHostOwner)) return;
  // Copied out for the closure, which runs only after confirmation, when this screen may no longer
  // exist.
  state::ProviderContainer* container = &context_.container;
  const std::string hostId = host_id_;
  const std::string id = member->id;
  widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure you want to unassign this computer from member?"),
      [container, hostId, id]() { return UnassignMember(container, hostId, id); }, QStringLiteral("Unassigning..."),
      QStringLiteral("Succesfully unassigned"));
}

void HostAccessPeopleScreen::removeSelected(const QVariantList& selected) {
  const auto members = loadedMembers();
  if (!members) return;
  // The computer's owner never loses access (as the owner's own "Unassign"
  // is disabled); the outcome says so when the owner was selected.
  std::vector<api::Member> chosen;
  bool owner_kept = false;
  for (const QVariant& row : selected) {
    const auto* m = FindById(*members, row.toMap().value(QStringLiteral("id")).toString().toStdString());
    // A selected row whose member has meanwhile left the list is skipped.
    if (!m) continue;
    if (On(m->isHostOwner)) {
      owner_kept = true;
    } else {
      chosen.push_back(*m);
    }
  }
  // Nothing removable means no confirmation popup. If the owner was among the selected, a message
  // explains why; if the rows had merely vanished, nothing is shown.
  if (chosen.empty()) {
    if (owner_kept) widgets::SnackBarMessenger::instance().show(QString::fromUtf8(kOwnerOnlyText));
    return;
  }
  state::ProviderContainer* container = &context_.container;
  const std::string hostId = host_id_;
  QString success = QStringLiteral("Successfully unassigned selected members.");
  // Selecting the owner and two others removes the two and adds the owner sentence to the success
  // text.
  if (owner_kept) success += QStringLiteral(" ") + QString::fromUtf8(kOwnerKeptText);
  widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure you want to unassign all selected members from this computer?"),
      [container, hostId, chosen]() { return UnassignMembers(container, hostId, chosen); },
      QStringLiteral("Unassigning ..."), success);
}

void HostAccessPeopleScreen::openMember(const QString& memberId) {
  context_.navigator.push(MemberLocation(memberId.toStdString()));
}

void HostAccessPeopleScreen::enterSelection() { list_->setSelectionMode(true); }

void HostAccessPeopleScreen::tapBadge(const QString& memberId, const QString& action) {
  if (action != QStringLiteral("editRoles")) return;
  const auto permissions = context_.container.read(providers::permissionsProvider);
  // The right is read again at the tap, as it may have changed since the badges were built.
  if (!permissions || !On(permissions->canInviteMembers)) return;
  // The workspace member (with the workspace's roles), not the computer's entry.
  const auto all = context_.container.read(providers::memberListProvider);
  if (!all.valueOrNull()) return;
  if (const auto* member = FindById(*all.valueOrNull(), memberId.toStdString())) {
    EditMemberRoles(context_, *member, false);
  }
}

// --- the page ------------------------------------------------------------------

HostAccessScreen::HostAccessScreen(app::ScreenContext& context, std::string hostId, QObject* parent)
    : QObject(parent), context_(context), people_(new HostAccessPeopleScreen(context, std::move(hostId), this)) {}

// Names the provider without a computer id, whereas the list's own refresh() reloads just the
// entry for host_id_.
void HostAccessScreen::refresh() { context_.container.invalidate(providers::hostMemberListProvider); }

void HostAccessScreen::goBack() { context_.navigator.pop(); }

}  // namespace velmora::screens
