/*
 * Runs the invitation page and the dialog that creates a link, both on the same invitation list
 * provider. The page listens to that list and to the permissions; update() copies both into
 * members, and rows() and at() read them only while the state is "loaded". The view names a row by
 * its index, which at() turns into an invitation for the link popup or the revoke confirmation.
 * The dialog moves from form to running and then to created or failed, or straight to failed if
 * the request cannot start. No step leads back to form, so one dialog starts at most one request.
 */
#include "common_code/src/screens/workspace/invitations.h"

#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/config.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/widgets/shared_dialogs.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

QString InvitationTitle(const api::Invitation& invitation) {
  const QString name = QString::fromStdString(invitation.name.value_or(""));
  // Trimming serves the blank test only: "   " gives the fallback, while " Anna " comes back with
  // its spaces.
  return name.trimmed().isEmpty() ? QStringLiteral("Invitation") : name;
}

// --- page -------------------------------------------------------------------------

InvitationsScreen::InvitationsScreen(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {
  list_ = context_.container.listen(providers::invitationListProvider,
                                    [this](const auto&) { update(); });
  permissions_ = context_.container.listen(providers::permissionsProvider,
                                           [this](const auto&) { update(); });
  // The rights come with the members list; reached by a link, the page may
  // be the first to need them.
  if (!context_.container.read(providers::permissionsProvider)) {
    // The read is made for its side effect and its value is dropped; the rights then reach the
    // page through the permissions listener.
    app::Guarded("Loading the rights", [&] { (void)context_.container.read(providers::memberListProvider); });
  }
  update();
}

void InvitationsScreen::update() {
  const auto permissions = context_.container.read(providers::permissionsProvider);
  // Missing permissions count as no right. An owner may invite even when canInviteMembers is unset
  // or false.
  can_invite_ = permissions && (permissions->canInviteMembers.value_or(false) ||
                                permissions->isOwner.value_or(false));
  const auto list = context_.container.read(providers::invitationListProvider);
  // Loading is tested first, so a list that is loading and also carries an error shows as
  // "loading".
  if (list.isLoading()) {
    state_ = QStringLiteral("loading");
  } else if (list.hasError() || !list.valueOrNull()) {
    state_ = QStringLiteral("failed");
  } else {
    state_ = QStringLiteral("loaded");
    // Replaced only on success. In the other states the old entries stay in the vector, hidden by
    // the state checks in rows() and at().
    invitations_ = *list.valueOrNull();
  }
  emit changed();
}

QVariantList InvitationsScreen::rows() const {
  QVariantList out;
  if (state_ != QStringLiteral("loaded")) return out;
  for (const auto& invitation : invitations_) {
    // An invitation without an id is still listed, with hasId and canRevoke false, so row indexes
    // keep matching invitations_.
    const std::string id = invitation.id.value_or("");
    out.push_back(QVariantMap{{"id", QString::fromStdString(id)},
                              {"title", InvitationTitle(invitation)},
                              {"link", InvitationLink(id)},
                              {"hasId", !id.empty()},
                              {"canRevoke", can_invite_ && !id.empty()}});
  }
  return out;
}

// The pointer leads into invitations_ and holds only until update() assigns a new list. Use it at
// once and copy what a later callback needs.
const api::Invitation* InvitationsScreen::at(int row) const {
  if (state_ != QStringLiteral("loaded") || row < 0 || row >= static_cast<int>(invitations_.size()))
    return nullptr;
  return &invitations_[static_cast<size_t>(row)];
}

void InvitationsScreen::setAvailableWidth(double width) {
  const bool next = !providers::Config::isMobile(width);
  // Resizing within the same layout class sends no signal; only crossing the isMobile() limit
  // does.
  if (next == wide_) return;
  wide_ = next;
  emit changed();
}

void InvitationsScreen::refresh() {
  app::Guarded("Refreshing the invitations",
               [&] { context_.container.invalidate(providers::invitationListProvider); });
}

void InvitationsScreen::createInvitation() {
  // Checked here as well as in the view's canInvite, since the rights can change while the page is
  // open.
  if (!can_invite_) return;
  auto* dialog = new AddNewInvitationDialog(context_);
  context_.navigator.showDialog(QStringLiteral("AddNewInvitationDialog"),
                                app::AppView("AddNewInvitationDialog.qml"), dialog, true);
}

void InvitationsScreen::openLink(int row) {
  const api::Invitation* invitation = at(row);
  // Opening a link needs an id but, unlike revoking, not the right to invite.
  if (!invitation || !invitation->id || invitation->id->empty()) return;
  // The link alone: what is copied and scanned opens as the link.
  widgets::ShowCopyableTextPopup(context_.navigator, InvitationLink(*invitation->id));
}

void InvitationsScreen::revoke(int row) {
  const api::Invitation* invitation = at(row);
  // Without an id there is nothing the backend could delete.
  if (!can_invite_ || !invitation || !invitation->id || invitation->id->empty()) return;
  // Copied because the confirmation is answered later: by then the list may have been replaced and
  // the same row may be another invitation.
  const std::string id = *invitation->id;
  state::ProviderContainer* container = &context_.container;
  widgets::ShowDeleteConfirmationPopup(context_.navigator, QStringLiteral("Revoke invitation?"),
                                       [container, id]() -> state::Task<bool> {
                                         // The popup gets the removal's task, so it can wait for
                                         // the outcome.
                                         return container->readNotifier(providers::invitationListProvider)
                                             .removeResource(id);
                                       });
}

// --- dialog ---------------------------------------------------------------------------

AddNewInvitationDialog::AddNewInvitationDialog(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {
  // copiedText is announced by the dialog's own signal, so the note's changes, including its timed
  // clearing, must be passed on.
  connect(&note_, &CopiedNote::changed, this, &AddNewInvitationDialog::changed);
}

QString AddNewInvitationDialog::view() const {
  switch (stage_) {
    case Stage::running: return QStringLiteral("running");
    case Stage::created: return QStringLiteral("created");
    case Stage::failed: return QStringLiteral("failed");
    default: return QStringLiteral("form");
  }
}

QString AddNewInvitationDialog::title() const {
  switch (stage_) {
    case Stage::running: return QStringLiteral("Creating invitation...");
    case Stage::created: return QStringLiteral("Invitation created");
    case Stage::failed: return QStringLiteral("Invitation not sent");
    default: return QStringLiteral("Create invitation link");
  }
}

QString AddNewInvitationDialog::link() const {
  // Before an invitation exists the link is built from an empty id; canCopy() tells whether it can
  // be used.
  return InvitationLink(invitation_ ? invitation_->id.value_or("") : "");
}

void AddNewInvitationDialog::setName(const QString& name) {
  if (name == name_) return;
  name_ = name;
  emit changed();
}

void AddNewInvitationDialog::setEmail(const QString& email) {
  // An unchanged address sends no signal. A new one leaves email_error_ as it is until create()
  // checks again.
  if (email == email_) return;
  email_ = email;
  emit changed();
}

void AddNewInvitationDialog::pickRoles() {
  if (stage_ != Stage::form) return;
  // The picker may outlast this dialog; the guarded pointer turns null when the dialog is
  // destroyed.
  QPointer<AddNewInvitationDialog> self(this);
  roles_.pick(context_.navigator, QPointer<QObject>(this), [self] {
    if (self) emit self->changed();
  });
}

void AddNewInvitationDialog::removeRole(int index) {
  roles_.remove(index);
  emit changed();
}

void AddNewInvitationDialog::create() {
  if (stage_ != Stage::form) return;
  // No value from the check means the address is accepted, which becomes an empty error text.
  email_error_ = ValidateInviteEmail(email_).value_or(QString());
  if (!email_error_.isEmpty()) {
    emit changed();
    return;
  }
  api::Invitation invitation;
  invitation.name = name_.toStdString();
  // An empty address leaves restrictEmail unset instead of sending an empty string.
  if (!email_.isEmpty()) invitation.restrictEmail = email_.toStdString();
  invitation.roles = roles_.roles();
  state::Task<std::optional<api::Invitation>> request;
  try {
    // This call can throw before there is a task to wait for; the dialog then goes to failed
    // without passing through running.
    request = context_.container.readNotifier(providers::invitationListProvider).addResource(invitation);
  } catch (const std::exception& e) {
    stage_ = Stage::failed;
    failure_ = QString::fromStdString(e.what());
    emit changed();
    return;
  }
  // Set before then() is attached: a callback that ran at once would otherwise have its final
  // stage overwritten by running. It also makes a second create() return early.
  stage_ = Stage::running;
  emit changed();
  QPointer<AddNewInvitationDialog> self(this);
  request.then([self](const state::Task<std::optional<api::Invitation>>& t) {
    if (!self) return;
    if (t.failed()) {
      self->failure_ = QString::fromStdString(widgets::FailureText(state::describeError(t.error())));
    } else {
      // The answer may hold no invitation, or one without an id, so the failure text is set in
      // advance and dropped below if the link proves usable.
      self->invitation_ = t.get();
      self->failure_ = QStringLiteral("Failed to create invitation.");
    }
    // A refusal, or an answer without an invitation, leaves nothing to
    // share: shown as such, never as created.
    self->stage_ = self->canCopy() ? Stage::created : Stage::failed;
    if (self->stage_ == Stage::created) self->failure_.clear();
    emit self->changed();
  });
}

void AddNewInvitationDialog::copyLink() {
  if (stage_ == Stage::created && canCopy()) note_.copy(link());
}

void AddNewInvitationDialog::done() {
  // The handle is a guarded pointer that may be null, and an already closed dialog is not closed
  // again. The true result marks a close by this button.
  if (handle_ && handle_->isOpen()) handle_->close(true);
}

}  // namespace velmora::screens
