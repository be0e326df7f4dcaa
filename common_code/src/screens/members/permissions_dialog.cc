/*
 * Edits the rights of one member on one or more computers and saves the result. The constructor
 * folds the rights of the target's items into one PermissionsEditState, which setRight() changes
 * and rows() shows. press() starts save(), which applies that state to the rights each item had
 * when the dialog opened and hands the result to a coroutine that awaits the provider's notifier.
 * The phase runs from editing through saving to updated or failed; it picks the texts and what the
 * button does, and switches can be changed only while editing.
 */
#include "common_code/src/screens/members/permissions_dialog.h"

#include <exception>

#include "common_code/src/providers/resource_lists.h"
#include "platform/state/named_logger.h"
#include "platform/state/task.h"

namespace velmora::screens {
using namespace members;
namespace {

struct RightRow {
  const char* title;
  const char* icon;
  const char* help;  // "" for none
};

// Indexed by the same right number as RightSet and values_, so the order here must follow the
// right constants. Reordering rows compiles but puts a title next to another right's switch. A
// missing row would leave null pointers in its three fields.
constexpr RightRow kRows[kRightCount] = {
    {"Connect to this computer", "cast", ""},
    {"Connect unattended", "connected_cast",
     "Allows connecting to this computer without user approval on the host side."},
    {"Manage computer access", "manage_accounts",
     "Allows managing who has access to this computer and their permissions."},
    {"Edit computer and computer apps", "edit",
     "Allows editing the computer's settings and the apps attached to it."},
    {"Host as this computer", "install_desktop", "Allows hosting as this computer."},
    {"Delete computer", "delete", ""},
};

// Each step awaits a task held in a local: no temporary lives across a
// suspension.
state::Task<bool> SaveMember(state::ProviderContainer* container, std::string hostId,
                             api::Member member) {
  auto& notifier = container->readNotifier(providers::hostMemberListProvider(hostId));
  state::Task<bool> edit = notifier.editResource(std::move(member));
  co_return co_await edit;
}

state::Task<bool> SaveHosts(state::ProviderContainer* container, std::string memberId,
                            std::vector<std::vector<api::Host>> groups) {
  // Groups are sent one after another and nothing undoes an earlier one. If the second of three
  // groups fails, the third is still sent and the result is false, although the first and third
  // may have been accepted.
  bool ok = true;
  for (auto& group : groups) {
    auto& notifier = container->readNotifier(providers::memberHostListProvider(memberId));
    // A group of one goes through the single edit, a larger one through the bulk edit.
    state::Task<bool> edit = group.size() == 1 ? notifier.editResource(group.front())
                                               : notifier.bulkEditResource(group);
    bool accepted = false;
    try {
      accepted = co_await edit;
    } catch (const std::exception& e) {
      state::namedLogger("EditHostMemberPermissionsDialog")->info("Saving failed: {}", e.what());
    }
    ok = ok && accepted;
  }
  co_return ok;
}

}  // namespace

namespace members {

PermissionsEditState PermissionsEditState::FromItems(const std::vector<RightSet>& items, bool anyOwner) {
  PermissionsEditState state;
  state.owner_ = anyOwner;
  for (int r = 0; r < kRightCount; ++r) {
    int held = 0;
    for (const auto& item : items) held += item[r] ? 1 : 0;
    // Tested before the full count: with no items both counts are 0, and this order makes every
    // right off instead of on. With three items, 0 holders give off, 3 give on, and 1 or 2 give
    // mixed.
    if (held == 0) {
      state.values_[r] = RightValue::off;
    } else if (held == static_cast<int>(items.size())) {
      state.values_[r] = RightValue::on;
    } else {
      state.values_[r] = RightValue::mixed;
    }
  }
  return state;
}

RightValue PermissionsEditState::shown(int right) const {
  // Only the displayed value is forced off. The stored one stays, so switching Connect back on
  // brings the earlier unattended setting back.
  if (right == kConnectUnattended && values_[kConnect] == RightValue::off) return RightValue::off;
  return values_[right];
}

bool PermissionsEditState::changeable(int right) const {
  // The range check also protects set(), which indexes values_ with a number that comes from the
  // caller of setRight(). An owner's rights can't be changed at all.
  if (owner_ || right < 0 || right >= kRightCount) return false;
  if (right == kConnectUnattended) return values_[kConnect] != RightValue::off;
  return true;
}

void PermissionsEditState::set(int right, bool on) {
  if (!changeable(right)) return;
  values_[right] = on ? RightValue::on : RightValue::off;
}

RightSet PermissionsEditState::apply(const RightSet& original) const {
  RightSet out{};
  for (int r = 0; r < kRightCount; ++r) {
    out[r] = values_[r] == RightValue::mixed ? original[r] : values_[r] == RightValue::on;
  }
  // Runs on the item's final rights, because a mixed Connect resolves differently per item. With
  // Connect mixed and unattended switched on, an item that had Connect gets both, and one that
  // lacked it gets neither.
  if (!out[kConnect]) out[kConnectUnattended] = false;
  return out;
}

PermissionsTarget PermissionsTarget::forMember(api::Member member, std::string hostId) {
  return {std::move(hostId), std::vector<api::Member>{std::move(member)}, std::nullopt};
}

PermissionsTarget PermissionsTarget::forHost(api::Host host, std::string memberId) {
  return {std::move(memberId), std::nullopt, std::vector<api::Host>{std::move(host)}};
}

PermissionsTarget PermissionsTarget::forHosts(std::string memberId, std::vector<api::Host> hosts) {
  return {std::move(memberId), std::nullopt, std::move(hosts)};
}

// Each host lands in exactly one group, including hosts whose rights don't change. If three hosts
// end with rights A, B and A, the result is two groups: the first and third host, then the second.
std::vector<std::vector<api::Host>> SaveGroups(const std::vector<api::Host>& hosts,
                                               const PermissionsEditState& state) {
  std::vector<std::pair<RightSet, std::vector<api::Host>>> groups;
  for (const auto& host : hosts) {
    const RightSet rights = state.apply(RightsOf(host));
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == rights; });
    if (it == groups.end()) {
      groups.push_back({rights, {}});
      // push_back may reallocate the vector and invalidate iterators, so the new group is looked
      // up again.
      it = std::prev(groups.end());
    }
    it->second.push_back(WithRights(host, rights));
  }
  std::vector<std::vector<api::Host>> out;
  for (auto& group : groups) out.push_back(std::move(group.second));
  return out;
}

}  // namespace members

EditHostMemberPermissionsDialog::EditHostMemberPermissionsDialog(app::ScreenContext& context,
                                                                 PermissionsTarget target)
    : context_(context), target_(std::move(target)) {
  std::vector<RightSet> items;
  bool anyOwner = false;
  if (target_.members) {
    for (const auto& m : *target_.members) {
      items.push_back(RightsOf(m));
      // One owned item is enough to lock the whole editor; an unset isHostOwner counts as not
      // owner.
      anyOwner = anyOwner || m.isHostOwner.value_or(false);
    }
  } else if (target_.hosts) {
    for (const auto& h : *target_.hosts) {
      items.push_back(RightsOf(h));
      anyOwner = anyOwner || h.isHostOwner.value_or(false);
    }
  }
  state_ = PermissionsEditState::FromItems(items, anyOwner);
}

QString EditHostMemberPermissionsDialog::phase() const {
  switch (phase_) {
    case Phase::editing: return QStringLiteral("editing");
    case Phase::saving: return QStringLiteral("saving");
    case Phase::updated:
    // Both outcomes share one phase name; title() and content() tell them apart.
    case Phase::failed: return QStringLiteral("finished");
  }
  return {};
}

QString EditHostMemberPermissionsDialog::title() const {
  switch (phase_) {
    case Phase::editing: return QStringLiteral("Computer permissions");
    case Phase::saving: return QStringLiteral("Applying permissions...");
    case Phase::updated: return QStringLiteral("Permissions updated");
    case Phase::failed: return QStringLiteral("Permissions not updated");
  }
  return {};
}

QString EditHostMemberPermissionsDialog::content() const {
  switch (phase_) {
    case Phase::updated: return QStringLiteral("The member's access permissions have been updated.");
    case Phase::failed:
      return QStringLiteral("We couldn't update this member's access permissions. Try again later.");
    default: return {};
  }
}

QVariantList EditHostMemberPermissionsDialog::rows() const {
  QVariantList out;
  for (int r = 0; r < kRightCount; ++r) {
    const RightValue shown = state_.shown(r);
    out.push_back(QVariantMap{{"title", QString::fromUtf8(kRows[r].title)},
                              {"icon", QString::fromUtf8(kRows[r].icon)},
                              {"help", QString::fromUtf8(kRows[r].help)},
                              {"on", shown == RightValue::on},
                              {"mixed", shown == RightValue::mixed},
                              {"enabled", state_.changeable(r)}});
  }
  return out;
}

QString EditHostMemberPermissionsDialog::buttonLabel() const {
  if (phase_ == Phase::editing && !state_.owner()) return QStringLiteral("Save");
  return QStringLiteral("Done");
}

void EditHostMemberPermissionsDialog::setRight(int right, bool on) {
  if (phase_ != Phase::editing) return;
  state_.set(right, on);
  // Emitted even when set() ignored the change, so that bindings read rows() again and get the
  // stored value.
  emit changed();
}

void EditHostMemberPermissionsDialog::press() {
  switch (phase_) {
    // The label and this action depend on the same owner check: buttonLabel() says "Done" for an
    // owner, and the press closes with false without saving.
    case Phase::editing:
      if (state_.owner()) {
        if (handle_) handle_->close(false);
      } else {
        save();
      }
      return;
    // A press during a save is dropped, so a second save can't start while the first is running.
    case Phase::saving: return;
    case Phase::updated:
    case Phase::failed:
      if (handle_) handle_->close(true);
      return;
  }
}

// Every outcome, including an exception thrown while the request is being prepared, becomes a
// task, so the continuation below is the one place that leaves the saving phase.
void EditHostMemberPermissionsDialog::save() {
  state::Task<bool> task;
  try {
    if (target_.members && !target_.members->empty()) {
      // forMember() builds a list of one, so the first entry is the whole edit.
      const api::Member& member = target_.members->front();
      task = SaveMember(&context_.container, target_.parentId,
                        WithRights(member, state_.apply(RightsOf(member))));
    } else if (target_.hosts && !target_.hosts->empty()) {
      task = SaveHosts(&context_.container, target_.parentId, SaveGroups(*target_.hosts, state_));
    } else {
      // Nothing to save counts as a failure and shows the "not updated" texts.
      task = state::Task<bool>::FromValue(false);
    }
  } catch (...) {
    task = state::Task<bool>::FromError(std::current_exception());
  }
  // Set before the continuation is attached, so that the outcome it writes can't be overwritten by
  // saving.
  phase_ = Phase::saving;
  emit changed();
  // The dialog may be destroyed while the request runs; the guarded pointer then turns null and
  // the result is dropped.
  QPointer<EditHostMemberPermissionsDialog> self(this);
  task.then([self](const state::Task<bool>& result) {
    if (!self) return;
    // get() is reached only when the task didn't fail; a task that completed with false also
    // counts as failed.
    self->phase_ = !result.failed() && result.get() ? Phase::updated : Phase::failed;
    emit self->changed();
  });
}

QPointer<app::DialogHandle> ShowEditHostMemberPermissionsDialog(
    app::ScreenContext& context, PermissionsTarget target, std::function<void(std::optional<bool>)> done) {
  auto* dialog = new EditHostMemberPermissionsDialog(context, std::move(target));
  auto handle = context.navigator.showDialog(
      QStringLiteral("EditHostMemberPermissionsDialog"), app::AppView("EditHostMemberPermissionsDialog.qml"),
      dialog, true, [done](std::optional<QVariant> result) {
        if (!done) return;
        // A close with a value reaches done as true or false; a close without one arrives as
        // nullopt.
        done(result ? std::optional<bool>(result->toBool()) : std::nullopt);
      });
  if (!handle) {
    if (done) done(std::nullopt);
    return nullptr;
  }
  // The handle exists only after showDialog() returns, so it is set late, and press() checks it
  // before closing.
  dialog->setHandle(handle);
  return handle;
}

}  // namespace velmora::screens
