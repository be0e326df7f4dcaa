/*
 * Lets the user choose which workspace computer this machine hosts as, asks the start-up question
 * and registers the answer. RunHostingSetup chains these steps through callbacks, from
 * ShowHostSelectPopup over MoveHostingNote and ShowRestartHostingDialog to registerHost. The popup
 * recomputes its state in update() whenever the host list, the registered host or the device name
 * changes, and rows() and pick() index the same offered_ vector. A choice travels in an optional
 * shared with the close callback, so it must be written before the dialog closes. The handle is
 * set only after showDialog returns; until then picking does nothing.
 */
#include "common_code/src/screens/hosting/host_select_popup.h"

#include <algorithm>

#include "common_code/src/providers/hosting_elsewhere.h"
#include "common_code/src/providers/registered_host.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/screens/hosting/device_name.h"
#include "common_code/src/screens/hosting/host_edit_dialogs.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

// Either match is enough, so a caller that wants the id alone to decide passes "" as the name,
// which is what ThisComputerName returns once the registered computer is listed.
bool IsThisComputer(const api::Host& host, const std::string& computerName,
                    const std::optional<std::string>& registeredId) {
  if (!computerName.empty() && host.name && *host.name == computerName) return true;
  return registeredId && host.id && *host.id == *registeredId;
}

std::string ThisComputerName(const std::vector<api::Host>& hosts, const std::string& computerName,
                             const std::optional<std::string>& registeredId) {
  if (!registeredId) return computerName;
  // registeredId holds a value here, so a host without an id cannot match.
  const bool listed = std::any_of(hosts.begin(), hosts.end(), [&](const api::Host& h) { return h.id == registeredId; });
  return listed ? std::string() : computerName;
}

std::vector<api::Host> OfferedHosts(const std::vector<api::Host>& hosts,
                                    const HostSelectOptions& options,
                                    const std::string& computerName,
                                    const std::optional<std::string>& registeredId) {
  std::vector<api::Host> out;
  for (const auto& host : hosts) {
    // Only ids are compared, so an excluded entry removes its host even when the two names differ.
    const bool excluded = std::any_of(options.excludedHosts.begin(), options.excludedHosts.end(),
                                      [&](const api::Host& e) { return e.id == host.id; });
    if (excluded) continue;
    if (options.onlyDeployable && !host.canDeploy.value_or(false)) continue;
    if (options.onlyEditable && !host.canEdit.value_or(false)) continue;
    out.push_back(host);
  }
  // Takes the unfiltered `hosts`, not `out`: a registered computer that a filter removed must
  // still switch off matching by name. With "c" registered but not deployable, the name becomes ""
  // and the hosts named "Mine" stay in their places.
  const std::string name = ThisComputerName(hosts, computerName, registeredId);
  if (!name.empty() || registeredId) {
    std::stable_partition(out.begin(), out.end(), [&](const api::Host& h) {
      return IsThisComputer(h, name, registeredId);
    });
  }
  return out;
}

HostSelectPopup::HostSelectPopup(app::ScreenContext& context, HostSelectOptions options,
                                 std::shared_ptr<std::optional<api::Host>> result)
    : context_(context), options_(std::move(options)), result_(std::move(result)) {
  hosts_subscription_ = context_.container.listen(
      providers::hostListProvider, [this](const auto&) { update(); });
  registered_subscription_ = context_.container.listen(
      providers::registeredHostProvider, [this](const auto&) { update(); });
  // Until the name arrives computer_name_ is "", which marks nothing; the update then reorders the
  // list and marks again.
  LoadDeviceName(this, [this](const std::string& name) {
    computer_name_ = name;
    update();
  });
  // Takes up what the providers already hold, without waiting for a first change.
  update();
}

HostSelectPopup::~HostSelectPopup() = default;

void HostSelectPopup::update() {
  const auto registered = context_.container.read(providers::registeredHostProvider);
  // The computer this one hosts as stays marked while its state reloads
  // (the hosting bar reloads it every few seconds): the mark follows the
  // last known value, and only a failure or no value drops it.
  registered_id_.reset();
  if (!registered.hasError()) {
    // Two things can be missing: the pointer is null when no value is known, and the value itself
    // is empty when nothing is registered.
    if (const auto* value = registered.valueOrNull(); value && *value) registered_id_ = (*value)->host.id;
  }
  const auto hosts = context_.container.read(providers::hostListProvider);
  if (hosts.isLoading()) {
    state_ = QStringLiteral("loading");
  } else if (hosts.hasError()) {
    state_ = QStringLiteral("error");
  } else {
    // The loading and error branches must come first, because the value is dereferenced here
    // without a check.
    const std::vector<api::Host>& all = *hosts.valueOrNull();
    // Kept for rows(), so that marks follow the same full list as the order. OfferedHosts gets the
    // plain computer_name_ because it applies the rule itself.
    marking_name_ = ThisComputerName(all, computer_name_, registered_id_);
    offered_ = OfferedHosts(all, options_, computer_name_, registered_id_);
    // With set-up allowed, no computers still counts as "list", since the "Setup a new
    // computer..." row remains to be offered.
    state_ = offered_.empty() && !options_.allowSetupNew ? QStringLiteral("empty")
                                                          : QStringLiteral("list");
  }
  emit changed();
}

QVariantList HostSelectPopup::rows() const {
  QVariantList out;
  // offered_ keeps its last content while the list loads or has failed, so the state decides
  // whether it is shown.
  if (state_ != QStringLiteral("list")) return out;
  for (const auto& host : offered_) {
    out.push_back(QVariantMap{
        {"id", QString::fromStdString(host.id.value_or(""))},
        {"name", QString::fromStdString(host.name.value_or(""))},
        {"enabled", host.active.value_or(false)},
        {"thisComputer", IsThisComputer(host, marking_name_, registered_id_)}});
  }
  return out;
}

void HostSelectPopup::refresh() {
  try {
    context_.container.invalidate(providers::hostListProvider);
  } catch (const std::exception& e) {
    state::namedLogger("HostSelectPopup")->info("Refresh failed: {}", e.what());
  }
}

// `row` indexes offered_ in the order rows() gave. The open check keeps a second click from
// overwriting the result once the dialog has closed.
void HostSelectPopup::pick(int row) {
  if (row < 0 || row >= static_cast<int>(offered_.size()) || !handle_ || !handle_->isOpen()) return;
  // An absent `active` counts as inactive, as in rows(), so a disabled row cannot be picked even
  // if the view passes its click on.
  if (!offered_[static_cast<size_t>(row)].active.value_or(false)) return;
  *result_ = offered_[static_cast<size_t>(row)];
  // Closes last, because the close callback hands on *result_ and ignores the value given here.
  handle_->close(true);
}

void HostSelectPopup::setupNew() {
  if (!options_.allowSetupNew || !options_.onSetupNewComputer) return;
  // Setting up a computer may outlast this popup; the QPointer is then null and the callback
  // returns without touching it.
  QPointer<HostSelectPopup> self(this);
  options_.onSetupNewComputer([self](std::optional<api::Host> host) {
    // Cancelled: the popup stays on its list.
    if (!host || !self || !self->handle_ || !self->handle_->isOpen()) return;
    *self->result_ = std::move(host);
    self->handle_->close(true);
  });
}

void HostSelectPopup::closeEmpty() {
  // result_ is still empty, so `done` gets none, just as when the dialog is dismissed.
  if (handle_) handle_->close(false);
}

void ShowHostSelectPopup(app::ScreenContext& context, HostSelectOptions options, HostResult done) {
  // Shared by the popup and the close callback, so the callback can read it whether or not the
  // popup still exists.
  auto result = std::make_shared<std::optional<api::Host>>();
  auto* popup = new HostSelectPopup(context, std::move(options), result);
  auto handle = context.navigator.showDialog(
      QStringLiteral("HostSelectPopup"), app::AppView("HostSelectPopup.qml"), popup, true,
      [result, done](std::optional<QVariant>) {
        if (done) done(*result);
      });
  // No dialog means no close callback, so `done` is called here to let the caller's flow end.
  if (!handle) {
    if (done) done(std::nullopt);
    return;
  }
  popup->setHandle(handle);
}

void RestartHostingDialog::answer(bool yes) {
  if (handle_) handle_->close(yes);
}

// The registered host is looked at first; hosting elsewhere is used only when that gives no
// computer other than `target`.
QString MoveHostingNote(state::ProviderContainer& container, const api::Host& target) {
  QString now;
  const auto registered = container.read(providers::registeredHostProvider);
  if (const auto* value = registered.valueOrNull(); value && *value && (*value)->host.id != target.id) {
    // A computer without a name is shown by its id.
    now = QStringLiteral("This computer now hosts as %1.")
              .arg(QString::fromStdString((*value)->host.name.value_or((*value)->host.id.value_or(""))));
  } else if (const auto elsewhere = container.read(providers::hostingElsewhereProvider);
             elsewhere && std::optional<std::string>(elsewhere->hostId) != target.id) {
    now = QString::fromStdString(providers::HostingElsewhereText(*elsewhere, /*now=*/true)) + QStringLiteral(".");
  }
  if (now.isEmpty()) return {};
  return now + QStringLiteral(" It will host as %1 instead.").arg(QString::fromStdString(target.name.value_or("")));
}

void ShowRestartHostingDialog(app::AppNavigator& navigator,
                              std::function<void(std::optional<bool>)> done, QString note) {
  auto* dialog = new RestartHostingDialog(std::move(note));
  auto handle = navigator.showDialog(
      QStringLiteral("RestartHostingDialog"), app::AppView("RestartHostingDialog.qml"), dialog, true,
      [done](std::optional<QVariant> result) {
        if (!done) return;
        // Only a bool is an answer. Without the type check, toBool() could turn a dismissal into
        // false, which means "No, just now" and would still register.
        if (!result || result->typeId() != QMetaType::Bool) return done(std::nullopt);
        done(result->toBool());
      });
  if (!handle) {
    if (done) done(std::nullopt);
    return;
  }
  dialog->setHandle(handle);
}

HostSelectOptions HostingBarSetupOptions(app::ScreenContext& context, bool switching,
                                         bool canCreateHosts) {
  HostSelectOptions options;
  options.title = QStringLiteral("Setup hosting");
  options.description =
      switching ? QStringLiteral("This device will be available as the following workspace computer:")
                : QStringLiteral("To stream a desktop, you need to add computer to this workspace first.");
  options.onlyDeployable = true;
  options.allowSetupNew = canCreateHosts;
  // The callback runs after this function has returned, so it holds its own copy of the context
  // instead of the reference.
  app::ScreenContext ctx = context;
  options.onSetupNewComputer = [ctx](HostResult done) mutable {
    AddEditHostOptions add;
    // The set-up road asks about hosting and registers the computer itself, so the add form does
    // not offer it too.
    add.offerStreaming = false;
    ShowAddEditHostDialog(ctx, std::move(add), std::move(done));
  };
  return options;
}

void RunHostingSetup(app::ScreenContext& context, QPointer<QObject> opener,
                     HostSelectOptions options, std::function<void()> finished) {
  app::ScreenContext ctx = context;
  ShowHostSelectPopup(ctx, std::move(options), [ctx, opener, finished](std::optional<api::Host> host) mutable {
    // `opener` is checked after each dialog because it can be destroyed while one is open. Each
    // early return calls `finished`, so the caller learns that the road has ended.
    if (!host || !opener) {
      if (finished) finished();
      return;
    }
    // Asked before anything moves: where this computer hosts now is said.
    const QString note = MoveHostingNote(ctx.container, *host);
    ShowRestartHostingDialog(ctx.navigator, [ctx, opener, finished, host](std::optional<bool> answer) mutable {
      // Tests whether there is an answer, not what it is: a dismissal ends here, while "No, just
      // now" (false) goes on and registers with false.
      if (!answer || !opener) {
        if (finished) finished();
        return;
      }
      try {
        auto task = ctx.container.readNotifier(providers::registeredHostProvider)
                        .registerHost(*host, *answer);
        // `finished` waits for the registration to complete; the catch below covers a throw while
        // it is being started.
        task.then([finished](const auto&) {
          if (finished) finished();
        });
      } catch (const std::exception& e) {
        state::namedLogger("HostingSetup")->info("Registering failed: {}", e.what());
        if (finished) finished();
      }
    }, note);
  });
}

}  // namespace velmora::screens
