/*
 * Runs a member's page in two layers. MemberDetailsScreen follows the member list, turns it into
 * one of four states and, once the member is found, creates the MemberDetailsHostsScreen that
 * lists the member's computers. Both re-read the shared provider container when a subscription
 * fires, so the results of edits arrive through the providers and are not written into the
 * screens. Actions on a listed computer look it up again by id before opening anything. Confirmed
 * removals run as coroutines holding the container and copied ids instead of the screen, which may
 * be gone by then.
 */
#include "common_code/src/screens/members/member_details_screen.h"

#include <memory>

#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/hosting/host_select_popup.h"
#include "common_code/src/screens/members/member_rules.h"
#include "common_code/src/screens/members/members_list_screen.h"
#include "common_code/src/screens/members/permissions_dialog.h"
#include "common_code/src/screens/page_not_found/not_found_screen.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
using namespace members;
namespace {

// The ids are taken by value because a coroutine keeps its own copies of such parameters;
// references could dangle once it suspends. The container is only pointed to, so it has to outlive
// the removal.
state::Task<bool> UnassignHost(state::ProviderContainer* container, std::string memberId, std::string hostId) {
  auto& notifier = container->readNotifier(providers::memberHostListProvider(memberId));
  state::Task<bool> removal = notifier.removeResource(hostId);
  co_return co_await removal;
}

state::Task<bool> UnassignHosts(state::ProviderContainer* container, std::string memberId,
                                std::vector<api::Host> hosts) {
  auto& notifier = container->readNotifier(providers::memberHostListProvider(memberId));
  state::Task<bool> removal = notifier.bulkRemoveResource(std::move(hosts));
  co_return co_await removal;
}

// Removing a member from the page; only the caller's own removal changes
// which workspace is current. `done` notes a removal that went through.
state::Task<bool> DeleteMember(state::ProviderContainer* container, std::string memberId, bool myself,
                               std::shared_ptr<bool> done) {
  auto& notifier = container->readNotifier(providers::memberListProvider);
  state::Task<bool> removal = notifier.removeResource(memberId);
  const bool removed = co_await removal;
  *done = removed;
  // Runs after `done` is written, so the flag is already set if dropping the current workspace
  // makes other screens react. A removal that returns false or throws leaves the workspace as it
  // was.
  if (removed && myself) container->readNotifier(providers::currentWorkspaceProvider).setCurrent(std::nullopt);
  co_return removed;
}

}  // namespace

namespace members {

// An owner gets the single owner chip, whatever is in `roles`, and no edit button. For others the
// button needs the right to invite or to delete members; permissions that are not known yet count
// as neither. The empty text is filled only when there are no chips.
QVariantMap RolesTile(const api::Member& member, const std::optional<api::WorkspacePermissions>& permissions) {
  const bool owner = On(member.isOwner);
  const bool mayEdit = permissions && (On(permissions->canInviteMembers) || On(permissions->canDeleteMembers));
  QStringList chips;
  if (owner) {
    chips << QStringLiteral("Workspace owner");
  } else if (member.roles) {
    for (const auto role : *member.roles) chips << RoleText(role);
  }
  return {{"title", QStringLiteral("Roles of this member:")},
          {"showEdit", !owner && mayEdit},
          {"editLabel", QStringLiteral("Edit roles")},
          {"chips", chips},
          {"emptyText", chips.isEmpty() ? QStringLiteral("Assign roles to allow adding computers, apps, and managing members.")
                                        : QString()}};
}

QVariantMap PendingTile(const api::Member& member) {
  return {{"title", QStringLiteral("Pending invitation")},
          {"text", QStringLiteral("Waiting for the user to accept the workspace invitation.")},
          {"linkLabel", QStringLiteral("Get link")},
          {"link", InvitationLink(member.invitationGuid)}};
}

}  // namespace members

// --- a member's computers ----------------------------------------------------

MemberDetailsHostsScreen::MemberDetailsHostsScreen(app::ScreenContext& context, std::string memberId,
                                                   bool isMyself, QObject* parent)
    : QObject(parent),
      context_(context),
      member_id_(std::move(memberId)),
      is_myself_(isMyself),
      list_(new widgets::LoadingScrollModel(this)),
      error_model_(new widgets::ErrorViewModel(
          [container = &context.container] { container->invalidate(providers::memberHostListProvider); }, this)) {
  // The list model's callbacks capture `this`; the model is a child of this screen and is deleted
  // with it.
  list_->setRemoveLabel(QStringLiteral("Unassign all"));
  list_->setShowEditAll(true);
  list_->setShowLabels(wide_);
  list_->setOnEditSelected([this](const QVariantList& selected) { editSelected(selected); });
  list_->setOnRemoveSelected([this](const QVariantList& selected) { removeSelected(selected); });
  list_->setOnCancel([this] { list_->setSelectionMode(false); });
  // New computers only change the rows, so this rebuilds the list and does not emit `changed`.
  hosts_subscription_ = context_.container.listen(providers::memberHostListProvider(member_id_),
                                                  [this](const auto&) { update(); });
  // The tiles are computed when they are read, so a change of the member only has to announce
  // them; the rows do not use the member.
  member_subscription_ =
      context_.container.listen(providers::memberProvider(member_id_), [this](const auto&) { emit changed(); });
  permissions_subscription_ = context_.container.listen(providers::permissionsProvider, [this](const auto&) {
    update();
    emit changed();
  });
  // Fills the list from whatever the provider holds now, without waiting for the first
  // notification.
  update();
}

MemberDetailsHostsScreen::~MemberDetailsHostsScreen() = default;

// A value with an error counts as no member, even if it also carries data. The tiles, editRoles
// and getLink all go through here and so show or do nothing in that case.
std::optional<api::Member> MemberDetailsHostsScreen::member() const {
  const auto value = context_.container.read(providers::memberProvider(member_id_));
  if (value.hasError() || !value.valueOrNull()) return std::nullopt;
  return *value.valueOrNull();
}

QVariantMap MemberDetailsHostsScreen::pendingTile() const {
  const auto m = member();
  if (!m || !On(m->isPending)) return {};
  return PendingTile(*m);
}

// Stays empty until both the member and the caller's permissions are known. A pending member can
// have this tile as well as the pending one, since the two are decided separately.
QVariantMap MemberDetailsHostsScreen::rolesTile() const {
  const auto m = member();
  const auto permissions = context_.container.read(providers::permissionsProvider);
  if (!m || !permissions) return {};
  return RolesTile(*m, permissions);
}

// The rights on a listed computer are those of the viewed member. They describe the caller only on
// the caller's own page, so only there does canEditAccess decide; an unset flag then means not
// editable. On another member's page every row is editable.
bool MemberDetailsHostsScreen::editable(const api::Host& host) const {
  return !is_myself_ || On(host.canEditAccess);
}

void MemberDetailsHostsScreen::setIsMyself(bool isMyself) {
  if (isMyself == is_myself_) return;
  is_myself_ = isMyself;
  // The "editable" flag is stored in each row, so the rows must be rebuilt when the answer
  // changes.
  update();
}

// Turns the provider's current value into rows for the view. Each row is a snapshot: the flags in
// it steer what is offered, while the action methods check the loaded computer again. A missing id
// or name becomes an empty string, and an owned computer gets "unassignEnabled" false.
void MemberDetailsHostsScreen::update() {
  const auto value = context_.container.read(providers::memberHostListProvider(member_id_));
  list_->setItems(MapItems(value, [this](const api::Host& h) -> QVariant {
    return QVariantMap{{"id", QString::fromStdString(h.id.value_or(""))},
                       {"name", QString::fromStdString(h.name.value_or(""))},
                       {"isHostOwner", On(h.isHostOwner)},
                       {"ownerBadge", QStringLiteral("Computer owner")},
                       {"permText", HostPermissionsText(nullptr, &h, false)},
                       {"permTextShort", HostPermissionsText(nullptr, &h, true)},
                       {"editable", editable(h)},
                       {"unassignEnabled", !On(h.isHostOwner)}};
  }));
}

// Returns a copy, empty both when nothing is loaded and when the member has no computers, so
// callers cannot tell the two apart. Callers keep the copy in a local while they use a pointer
// that FindById found in it.
std::vector<api::Host> MemberDetailsHostsScreen::loadedHosts() const {
  const auto value = context_.container.read(providers::memberHostListProvider(member_id_));
  return value.valueOrNull() ? *value.valueOrNull() : std::vector<api::Host>{};
}

// Uses only the id from each selected row and takes the rest from the loaded list, so current
// rights are used, not those shown when the row was built. Computers that have left the list since
// are dropped; the order of the selection is kept.
std::vector<api::Host> MemberDetailsHostsScreen::selectedHosts(const QVariantList& selected) const {
  const auto hosts = loadedHosts();
  std::vector<api::Host> out;
  for (const QVariant& row : selected) {
    if (const auto* h = FindById(hosts, row.toMap().value(QStringLiteral("id")).toString().toStdString())) {
      out.push_back(*h);
    }
  }
  return out;
}

void MemberDetailsHostsScreen::refresh() {
  // Refreshes this member's list alone, unlike the error view's retry and the page's refresh,
  // which name no member.
  pull_->run([this] { return context_.container.refresh(providers::memberHostListProvider(member_id_)); });
}

void MemberDetailsHostsScreen::setAvailableWidth(double width) {
  const bool wide = !providers::Config::isMobile(width);
  // Width changes arrive often while resizing; only crossing the mobile limit changes the layout.
  if (wide == wide_) return;
  wide_ = wide;
  list_->setShowLabels(wide_);
  emit changed();
}

void MemberDetailsHostsScreen::assign() {
  HostSelectOptions options;
  // Leaves out what the member already has. While the list is not loaded this is empty and
  // excludes nothing.
  options.excludedHosts = loadedHosts();
  options.onlyEditable = true;
  options.steps = 0;
  options.emptyText = QStringLiteral("This member already has access to all available computers.");
  // The popup can outlive this screen, so its callback holds a guarded pointer and does nothing
  // once the screen is destroyed.
  QPointer<MemberDetailsHostsScreen> self(this);
  ShowHostSelectPopup(context_, std::move(options), [self](std::optional<api::Host> host) {
    if (!host || !self) return;
    // Only the id and name of the picked computer are carried over, so rights found on the
    // picker's entry are not offered as the member's. The dialog starts from canConnect alone.
    const api::Host fresh = api::withRights(api::Host{.id = host->id, .name = host->name}, {.canConnect = true});
    ShowEditHostMemberPermissionsDialog(self->context_, PermissionsTarget::forHost(fresh, self->member_id_));
  });
}

// Unlike assign, this opens no rights dialog: it adds the computer at once with nothing but its
// id. A failure is logged and not shown, whether the call throws directly or the returned task
// fails later; hence both the `then` handler and the `catch`. The handler captures nothing, so it
// can run after the screen is gone.
void MemberDetailsHostsScreen::grantAccess() {
  QPointer<MemberDetailsHostsScreen> self(this);
  ShowHostSelectPopup(context_, HostSelectOptions{}, [self](std::optional<api::Host> host) {
    if (!host || !self) return;
    try {
      auto added = self->context_.container.readNotifier(providers::memberHostListProvider(self->member_id_))
                       .addResource(api::Host{.id = host->id});
      added.then([](const auto& t) {
        if (t.failed()) {
          state::namedLogger("MemberDetailsHostsScreen")->info("Granting access failed: {}",
                                                               state::describeError(t.error()));
        }
      });
    } catch (const std::exception& e) {
      state::namedLogger("MemberDetailsHostsScreen")->info("Granting access failed: {}", e.what());
    }
  });
}

void MemberDetailsHostsScreen::editPermissions(const QString& hostId) {
  const auto hosts = loadedHosts();
  const auto* host = FindById(hosts, hostId.toStdString());
  if (!host || !editable(*host)) return;
  ShowEditHostMemberPermissionsDialog(context_, PermissionsTarget::forHost(*host, member_id_));
}

void MemberDetailsHostsScreen::unassign(const QString& hostId) {
  const auto hosts = loadedHosts();
  const auto* host = FindById(hosts, hostId.toStdString());
  // The same rule as the row's "unassignEnabled", checked on the loaded computer because ownership
  // may have changed since the row was built.
  if (!host || On(host->isHostOwner)) return;
  // The confirmation may be answered after this screen is destroyed, so the removal captures the
  // container and copies of the ids, not `this`.
  state::ProviderContainer* container = &context_.container;
  const std::string memberId = member_id_;
  const std::string id = hostId.toStdString();
  widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure to unassign this computer?"),
      [container, memberId, id]() { return UnassignHost(container, memberId, id); },
      QStringLiteral("Unassigning..."), QStringLiteral("Successfully unassigned computer"));
}

void MemberDetailsHostsScreen::editSelected(const QVariantList& selected) {
  auto hosts = selectedHosts(selected);
  if (hosts.empty()) return;
  ShowEditHostMemberPermissionsDialog(context_, PermissionsTarget::forHosts(member_id_, std::move(hosts)));
}

void MemberDetailsHostsScreen::removeSelected(const QVariantList& selected) {
  // A computer is never taken from its owner.
  std::vector<api::Host> hosts;
  for (auto& h : selectedHosts(selected)) {
    if (!On(h.isHostOwner)) hosts.push_back(std::move(h));
  }
  // With three computers selected and one of them owned by the member, two go on to the
  // confirmation; if all are owned, no confirmation opens.
  if (hosts.empty()) return;
  state::ProviderContainer* container = &context_.container;
  const std::string memberId = member_id_;
  widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure you want to unassign all selected computers from this member?"),
      [container, memberId, hosts]() { return UnassignHosts(container, memberId, hosts); },
      QStringLiteral("Unassigning..."), QStringLiteral("Successfully unassigned selected computers from this member"));
}

void MemberDetailsHostsScreen::openHost(const QString& hostId) {
  const auto hosts = loadedHosts();
  const auto* host = FindById(hosts, hostId.toStdString());
  if (!host || !editable(*host)) return;
  context_.navigator.push(HostAccessLocation(hostId.toStdString()));
}

void MemberDetailsHostsScreen::enterSelection() { list_->setSelectionMode(true); }

void MemberDetailsHostsScreen::editRoles() {
  const auto m = member();
  const auto tile = rolesTile();
  // Asks the tile itself, so the action and the button follow one rule. An empty tile has no
  // "showEdit" and reads as false.
  if (!m || !tile.value(QStringLiteral("showEdit")).toBool()) return;
  EditMemberRoles(context_, *m, true);
}

void MemberDetailsHostsScreen::getLink() {
  const auto m = member();
  if (!m || !On(m->isPending)) return;
  widgets::ShowCopyableTextPopup(context_.navigator, InvitationLink(m->invitationGuid),
                                 QStringLiteral("Invitation Link"));
}

// --- the page ----------------------------------------------------------------

MemberDetailsScreen::MemberDetailsScreen(app::ScreenContext& context, std::string memberId, QObject* parent)
    : QObject(parent), context_(context), member_id_(std::move(memberId)) {
  members_subscription_ = context_.container.listen(providers::memberListProvider, [this](const auto&) { update(); });
  permissions_subscription_ =
      context_.container.listen(providers::permissionsProvider, [this](const auto&) { emit changed(); });
  // The member list may be loaded already, in which case the page is set up here without waiting
  // for a notification.
  update();
}

MemberDetailsScreen::~MemberDetailsScreen() = default;

// Only finding the member replaces `member_`. In the other states the last known member and the
// computers screen are kept, so the title does not vanish during a reload and the list keeps its
// selection mode and subscriptions.
void MemberDetailsScreen::update() {
  const auto value = context_.container.read(providers::memberListProvider);
  if (value.isLoading()) {
    state_ = QStringLiteral("loading");
  } else if (value.hasError() || !value.valueOrNull()) {
    state_ = QStringLiteral("error");
  } else {
    const auto* found = FindById(*value.valueOrNull(), member_id_);
    if (found) {
      member_ = *found;
      state_ = QStringLiteral("page");
      // Created once and then updated in place; the member id is fixed for the life of the page,
      // so only isMyself can change.
      if (!hosts_) {
        hosts_ = new MemberDetailsHostsScreen(context_, member_id_, On(found->isMyself), this);
      } else {
        hosts_->setIsMyself(On(found->isMyself));
      }
    } else {
      state_ = QStringLiteral("notFound");
    }
  }
  emit changed();
}

QString MemberDetailsScreen::title() const {
  return member_ ? QString::fromStdString(member_->name) : QString();
}

bool MemberDetailsScreen::canDelete() const { return member_.has_value(); }

// Builds the not-found screen on first use and returns the same object afterwards, as the view may
// read this property on every `changed`. It is parented to this page, which deletes it.
QVariantMap MemberDetailsScreen::notFound() {
  if (state_ != QStringLiteral("notFound")) return {};
  if (!not_found_) {
    not_found_ = new ResourceNotFoundScreen(context_.navigator, QStringLiteral("Member not found"),
                                            QStringLiteral("/workspace"));
    not_found_->setParent(this);
  }
  return {{"view", app::AppView("ResourceNotFoundScreen.qml")}, {"screen", QVariant::fromValue(not_found_.data())}};
}

void MemberDetailsScreen::setAvailableWidth(double width) {
  const bool wide = !providers::Config::isMobile(width);
  if (wide == wide_) return;
  wide_ = wide;
  emit changed();
}

void MemberDetailsScreen::deleteMember() {
  // `member_` survives a later "notFound" or "error", so canDelete alone does not show that the
  // member is still there; the state has to be checked too.
  if (!canDelete() || state_ != QStringLiteral("page")) return;
  state::ProviderContainer* container = &context_.container;
  const std::string id = member_id_;
  const bool myself = On(member_->isMyself);
  // Once the member is gone this page has nothing left to show: closing
  // the confirmation after a removal goes back to the members list.
  auto removed = std::make_shared<bool>(false);
  QPointer<MemberDetailsScreen> self(this);
  widgets::ShowDeleteConfirmationPopup(
      context_.navigator, QStringLiteral("Are you sure you want to remove this member from the workspace?"),
      [container, id, myself, removed]() { return DeleteMember(container, id, myself, removed); },
      QStringLiteral("Removing member..."), QStringLiteral("Member successfully removed from the workspace."),
      [self, removed](std::optional<bool>) {
        if (!self || !*removed) return;
        app::AppNavigator& navigator = self->context_.navigator;
        // Removing the member can itself cause navigation, for instance when the current workspace
        // is cleared. Popping is right only while this page is on top; otherwise another page
        // would be closed.
        if (navigator.topScreen() != self.data()) return;
        if (navigator.canPop()) {
          navigator.pop();
        } else {
          // With no page below to return to, such as when this page was opened directly, the
          // workspace page takes its place.
          navigator.go(QStringLiteral("/workspace"));
        }
      });
}

// Names no member, so it covers the computer lists of all members. The member list behind the
// title and state is not reloaded.
void MemberDetailsScreen::refresh() { context_.container.invalidate(providers::memberHostListProvider); }

void MemberDetailsScreen::goBack() { context_.navigator.pop(); }

}  // namespace velmora::screens
