/*
 * Holds the parts for inviting people: the role row and copy note that dialogs embed, the
 * new-member dialog, the role picker and the role explanation. Roles travel between the form and
 * the picker as text: the row sends its joined names, the picker closes with a list of labels, and
 * the row parses these back into roles. The new-member dialog checks the address, sends the member
 * to the member list provider, and ends as sent or notSent. It never returns to form, so another
 * try needs a new dialog.
 */
#include "common_code/src/screens/workspace/member_dialogs.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>

#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/widgets/json_variant.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

// --- role row -------------------------------------------------------------------

QVariantList RoleRow::chips() const {
  QVariantList out;
  for (const auto role : roles_) out.push_back(QVariantMap{{"label", RoleLabel(role)}});
  return out;
}

void RoleRow::remove(int index) {
  // An index outside the list is ignored, so a late click on a chip that has gone does no harm.
  if (index < 0 || index >= static_cast<int>(roles_.size())) return;
  roles_.erase(roles_.begin() + index);
}

void RoleRow::pick(app::AppNavigator& navigator, QPointer<QObject> alive,
                   std::function<void()> changed) {
  navigator.showDialog(
      "RoleSelectPopup", {{"selectedRoles", JoinRoles(roles_).toStdString()}}, true,
      [this, alive, changed](std::optional<QVariant> result) {
        // The callback holds a plain `this`. The row is a member of the dialog that `alive`
        // watches, so this test must come before roles_ is touched.
        if (!alive) return;
        roles_.clear();
        if (result) {
          for (const QVariant& name : result->toList()) {
            const auto role = RoleFromLabel(name.toString());
            // Labels that match no role are dropped and repeats are kept once: "A", "A" and an
            // unknown label leave just A, if A is a role.
            if (role && std::find(roles_.begin(), roles_.end(), *role) == roles_.end())
              roles_.push_back(*role);
          }
        }
        if (changed) changed();
      });
}

// --- copied note ------------------------------------------------------------------

CopiedNote::CopiedNote(QObject* parent) : QObject(parent) {
  timer_.setSingleShot(true);
  timer_.setInterval(4000);
  connect(&timer_, &QTimer::timeout, this, [this] {
    text_.clear();
    emit changed();
  });
}

void CopiedNote::copy(const QString& link) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  clipboard->setText(link);
  // Reads the text back, so the note appears only when the clipboard really holds the link.
  if (clipboard->text() != link) return;
  text_ = QStringLiteral("Link copied to clipboard");
  emit changed();
  // Starting a running timer restarts it: a second copy 3 seconds after the first keeps the note
  // until second 7.
  timer_.start();
}

// --- new-member dialog ---------------------------------------------------------------

AddNewMemberDialog::AddNewMemberDialog(app::ScreenContext& context, QString doneLabel,
                                       QObject* parent)
    : QObject(parent), context_(context), done_label_(std::move(doneLabel)) {
  // Settled here because doneLabel is a constant property, which the view need not read again.
  if (done_label_.isEmpty()) done_label_ = QStringLiteral("Done");
  // The note is shown through this dialog's copiedText, so its signal has to become the dialog's.
  connect(&note_, &CopiedNote::changed, this, &AddNewMemberDialog::changed);
}

QString AddNewMemberDialog::view() const {
  switch (stage_) {
    case Stage::running: return QStringLiteral("running");
    case Stage::sent: return QStringLiteral("sent");
    case Stage::notSent: return QStringLiteral("notSent");
    default: return QStringLiteral("form");
  }
}

QString AddNewMemberDialog::title() const {
  switch (stage_) {
    case Stage::running: return QStringLiteral("Creating invitation...");
    case Stage::sent: return QStringLiteral("Invitation created");
    case Stage::notSent: return QStringLiteral("Invitation not sent");
    default: return QStringLiteral("Invite new member");
  }
}

QString AddNewMemberDialog::link() const {
  // Without a member, or with one lacking an invitation id, the link is built from an empty string
  // and canCopy() is false.
  return InvitationLink(member_ ? member_->invitationGuid.value_or("") : "");
}

void AddNewMemberDialog::setEmail(const QString& email) {
  if (email == email_) return;
  email_ = email;
  emit changed();
}

void AddNewMemberDialog::pickRoles() {
  if (stage_ != Stage::form) return;
  // Guards against the dialog being destroyed while the picker is open.
  QPointer<AddNewMemberDialog> self(this);
  roles_.pick(context_.navigator, QPointer<QObject>(this), [self] {
    if (self) emit self->changed();
  });
}

void AddNewMemberDialog::removeRole(int index) {
  roles_.remove(index);
  emit changed();
}

void AddNewMemberDialog::invite() {
  // Only the form can send, so a double click does not invite twice.
  if (stage_ != Stage::form) return;
  email_error_ = ValidateInviteEmail(email_).value_or(QString());
  if (!email_error_.isEmpty()) {
    emit changed();
    return;
  }
  api::Member member;
  member.email = email_.toStdString();
  member.roles = roles_.roles();
  state::Task<std::optional<api::Member>> request;
  try {
    // A throw here means no task exists. It is logged and shown as notSent, the same end as a
    // failed request.
    request = context_.container.readNotifier(providers::memberListProvider).addResource(member);
  } catch (const std::exception& e) {
    state::namedLogger("AddNewMemberDialog")->error("Inviting failed: {}", e.what());
    stage_ = Stage::notSent;
    emit changed();
    return;
  }
  // Must precede then(), or a callback that ran at once would have its result replaced by running.
  stage_ = Stage::running;
  emit changed();
  QPointer<AddNewMemberDialog> self(this);
  request.then([self](const state::Task<std::optional<api::Member>>& t) {
    if (!self) return;
    if (t.failed()) {
      // The view gets only the notSent stage; the reason goes to the log.
      state::namedLogger("AddNewMemberDialog")
          ->info("Inviting failed: {}", state::describeError(t.error()));
    } else {
      self->member_ = t.get();
    }
    // Without a member there is no link to share: that is not a sent
    // invitation either.
    if (self->member_ && self->member_->id.empty()) self->member_.reset();
    // member_ is empty after a failure, an empty answer or a member without an id. A member with
    // an id but no invitation id still counts as sent, though canCopy() stays false and there is
    // nothing to copy.
    self->stage_ = self->member_ ? Stage::sent : Stage::notSent;
    // From here a click outside closes as the closing button does.
    if (self->stage_ == Stage::sent && self->handle_) {
      // If the member gives no JSON, no dismiss result is set.
      if (const auto json = self->member_->toJson()) self->handle_->setDismissResult(widgets::JsonToVariant(*json));
    }
    emit self->changed();
  });
}

void AddNewMemberDialog::copyLink() {
  if (stage_ != Stage::sent || !canCopy()) return;
  note_.copy(link());
}

void AddNewMemberDialog::finish() {
  if (!handle_ || !handle_->isOpen()) return;
  if (stage_ == Stage::sent && member_) {
    // The same value that was set as the dismiss result, so the opener receives the member however
    // a sent dialog is closed.
    const auto json = member_->toJson();
    if (json) {
      handle_->close(widgets::JsonToVariant(*json));
      return;
    }
  }
  // Reached from every stage but sent, and from sent when the member gives no JSON.
  handle_->dismiss();
}

// --- role picker ---------------------------------------------------------------------

RoleSelectPopup::RoleSelectPopup(app::ScreenContext& context, std::vector<api::MemberRole> selected,
                                 QObject* parent)
    : QObject(parent), context_(context), working_(std::move(selected)) {}

QVariantList RoleSelectPopup::rows() const {
  QVariantList out;
  // Rows follow OfferedRoles(), and toggle() and info() index that same list. A preselected role
  // that is not offered gets no row, but stays in working_ and is returned by ok().
  for (const auto role : OfferedRoles()) {
    out.push_back(QVariantMap{
        {"role", RoleLabel(role)},
        {"label", RoleLabel(role)},
        {"checked", std::find(working_.begin(), working_.end(), role) != working_.end()}});
  }
  return out;
}

void RoleSelectPopup::toggle(int row) {
  const auto offered = OfferedRoles();
  if (row < 0 || row >= static_cast<int>(offered.size())) return;
  const auto role = offered[static_cast<size_t>(row)];
  const auto it = std::find(working_.begin(), working_.end(), role);
  if (it == working_.end()) {
    // A newly checked role goes to the end, so the order is that of checking, not of the rows:
    // with A and B chosen, unchecking and rechecking A gives B, A.
    working_.push_back(role);
  } else {
    working_.erase(it);
  }
  emit changed();
}

void RoleSelectPopup::info(int row) {
  const auto offered = OfferedRoles();
  if (row < 0 || row >= static_cast<int>(offered.size())) return;
  context_.navigator.showDialog(
      "InfoPopup", {{"role", RoleLabel(offered[static_cast<size_t>(row)]).toStdString()}}, true);
}

void RoleSelectPopup::cancel() {
  // Closes without a list, whereas ok() with nothing checked returns an empty one. RoleRow ends
  // with no roles in both cases.
  if (handle_) handle_->dismiss();
}

void RoleSelectPopup::ok() {
  if (!handle_) return;
  QVariantList names;
  // The opener parses these names with RoleFromLabel(), so they must stay the labels it
  // understands.
  for (const auto role : working_) names.push_back(RoleLabel(role));
  handle_->close(names);
}

// --- role explanation -------------------------------------------------------------------

InfoPopup::InfoPopup(QString role, bool isOwner, QObject* parent) : QObject(parent) {
  // Ownership outranks the role, which is then not looked at.
  if (isOwner) {
    title_ = QStringLiteral("Owner");
    lines_ = {QStringLiteral("- has permissions of all the roles combined")};
    return;
  }
  // A role this app does not know has no label.
  title_ = RoleFromLabel(role) ? role : QString();
  // Compared in lower case, so "MemberManager" matches "membermanager". A known role with no
  // branch below shows its title without lines; an unknown one shows neither.
  const QString key = title_.toLower();
  if (key == QStringLiteral("contributor")) {
    lines_ = {QStringLiteral("- can add computers"),
              QStringLiteral("- can manage permissions of own computers"),
              QStringLiteral("- can detach self from computer access"),
              QStringLiteral("- can add apps to workspace"),
              QStringLiteral("- can edit apps attached to computers with edit permission")};
  } else if (key == QStringLiteral("membermanager")) {
    lines_ = {QStringLiteral("- can add workspace members"),
              QStringLiteral("- can remove workspace members"),
              QStringLiteral("- can edit members roles")};
  }
}

void InfoPopup::gotIt() {
  if (handle_) handle_->dismiss();
}

}  // namespace velmora::screens
