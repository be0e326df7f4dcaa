/*
 * Shows one computer picked out of the workspace's host list and keeps the page in step with that
 * list. Provider changes lead to update(), which finds the computer by id, chooses the page state,
 * hands the record to the header and then tries the route's connect. The computer's rights are
 * turned into action lists that decide both what is shown and what a press may run; RunHostAction
 * carries the press out. When the route names an app, checkRouteConnect() is retried as the lists
 * load, until the connect dialog has been scheduled once.
 */
#include "common_code/src/screens/hosts/host_details_screen.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/screens/hosting/host_edit_dialogs.h"
#include "common_code/src/screens/hosts/connect_dialog.h"
#include "common_code/src/screens/page_not_found/not_found_screen.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "common_code/src/widgets/snack_bar.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

namespace {

auto Logger() { return state::namedLogger("HostDetails"); }

// Keeps an id within one path segment of a route: "a/b" becomes "a%2Fb", so its slash cannot split
// the path. Decoded() is the inverse.
QString Encoded(const std::string& id) {
  return QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(id)));
}

QVariantList ToVariant(const std::vector<HostAction>& actions) {
  QVariantList out;
  for (const auto& a : actions) {
    out.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(a.id)},
                              {QStringLiteral("label"), QString::fromStdString(a.label)}});
  }
  return out;
}

std::string Decoded(const std::string& text) {
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(text)).toStdString();
}

}  // namespace

// A right the record leaves out counts as not granted. Only "share" survives a narrow window: a
// computer with just canEdit gives "edit" when wide and an empty list when narrow.
std::vector<HostAction> HostHeaderActions(const api::Host& host, bool wide) {
  const bool access = host.canEditAccess.value_or(false);
  std::vector<HostAction> out;
  if (access) out.push_back({"share", "Share"});
  if ((access || host.isHostOwner.value_or(false)) && wide) out.push_back({"sessions", "View sessions"});
  if (host.canEdit.value_or(false) && wide) out.push_back({"edit", "Edit"});
  if (host.canDelete.value_or(false) && wide) out.push_back({"delete", "Delete"});
  return out;
}

// Takes no width, so the entries the header drops in a narrow window stay reachable here.
// "refresh" needs no right, so the list is never empty.
std::vector<HostAction> HostMenuActions(const api::Host& host) {
  std::vector<HostAction> out{{"refresh", "Refresh"}};
  if (host.canEditAccess.value_or(false) || host.isHostOwner.value_or(false)) {
    out.push_back({"sessions", "View sessions"});
  }
  if (host.canEdit.value_or(false)) out.push_back({"edit", "Edit"});
  if (host.canDelete.value_or(false)) out.push_back({"delete", "Delete"});
  return out;
}

QString HostSystemLabel(const api::Host&) {
  // The computer record names no operating system, so there is nothing
  // true to show (rather than a fixed system name for every computer).
  return {};
}

HostHeader::HostHeader(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

// An equal record emits nothing, so a list reload that leaves this computer unchanged does not
// make the bindings evaluate again.
void HostHeader::setHost(const api::Host& host) {
  if (host == host_) return;
  host_ = host;
  emit changed();
}

void HostHeader::setWide(bool wide) {
  if (wide == wide_) return;
  wide_ = wide;
  emit changed();
}

// Offline wins over occupied: a record with online false and occupied true reads "offline".
QString HostHeader::statusWord() const {
  if (!online()) return QStringLiteral("offline");
  return occupied() ? QStringLiteral("occupied") : QStringLiteral("online");
}

QStringList HostHeader::tags() const {
  QStringList out;
  for (const auto& t : host_.tags.value_or(std::vector<std::string>{})) out << QString::fromStdString(t);
  return out;
}

QVariantList HostHeader::actions() const { return ToVariant(HostHeaderActions(host_, wide_)); }

void HostHeader::run(const QString& action) {
  // Only what the header offers right now.
  for (const auto& a : HostHeaderActions(host_, wide_)) {
    // The id is matched against a freshly built list, so a press on a button whose right has since
    // gone does nothing. parent() is the page, which a confirmed deletion compares with the top
    // screen.
    if (a.id == action.toStdString()) return RunHostAction(context_, parent(), host_, a.id);
  }
}

void RunHostAction(app::ScreenContext& context, QObject* page, const api::Host& host,
                   const std::string& action) {
  const std::string id = host.id.value_or("");
  // Without an id there is no route to build and nothing to delete, so every action is dropped.
  if (id.empty()) return;
  if (action == "share") {
    context.navigator.push(QStringLiteral("/hosts/") + Encoded(id) + QStringLiteral("/access"));
  } else if (action == "sessions") {
    context.navigator.push(QStringLiteral("/hosts/") + Encoded(id) + QStringLiteral("/sessions"));
  } else if (action == "edit") {
    AddEditHostOptions options;
    options.isEdit = true;
    options.host = host;
    ShowAddEditHostDialog(context, std::move(options), nullptr);
  } else if (action == "delete") {
    // The answer may come after the page has gone, hence the guarded pointer. The navigator is
    // captured by plain address and must outlive the dialog's callback.
    QPointer<QObject> guard(page);
    app::AppNavigator* navigator = &context.navigator;
    ShowDeleteHostDialog(context, id, host.name.value_or(""), [guard, navigator](bool deleted) {
      // Leave the page only while it is still the one shown.
      if (deleted && guard && navigator->topScreen() == guard.data()) navigator->pop();
    });
  }
}

// Both ids arrive percent-encoded from the route and are decoded once here; later comparisons with
// record ids and provider keys use the decoded form.
HostDetailsScreen::HostDetailsScreen(app::ScreenContext& context, std::string hostId, std::string appId)
    : context_(context),
      host_id_(Decoded(hostId)),
      app_id_(Decoded(appId)),
      header_(new HostHeader(context_, this)),
      error_model_(new widgets::ErrorViewModel(
          [&container = context.container] { container.invalidate(providers::hostListProvider); }, this)) {
  library_ = app::EmbedScreen(context_, "HostAppLibrary", {{"hostId", host_id_}}, this);
  hosts_sub_ = context_.container.listen(providers::hostListProvider, [this](const auto&) { update(); });
  permissions_sub_ = context_.container.listen(providers::permissionsProvider, [this](const auto&) { update(); });
  // Without an app in the route these two lists are not watched, and checkRouteConnect() returns
  // at once.
  if (!app_id_.empty()) {
    app_hosts_sub_ = context_.container.listen(providers::appHostListProvider(app_id_),
                                               [this](const auto&) { checkRouteConnect(); });
    apps_sub_ = context_.container.listen(providers::appListProvider, [this](const auto&) { checkRouteConnect(); });
  }
  // Takes the first state from what the provider holds now instead of waiting for its next change.
  update();
}

HostDetailsScreen::~HostDetailsScreen() = default;

void HostDetailsScreen::update() {
  const auto hosts = context_.container.read(providers::hostListProvider);
  QString next;
  // Cleared first, so while loading or after an error there is no computer: menuActions() is empty
  // and runMenu() does nothing. The header keeps the last record it was given.
  host_.reset();
  // A refresh (invalidation, "Refresh") keeps the page; a first load or a
  // reload after a change it depends on shows the loader.
  if (hosts.isLoading() && !hosts.isRefreshing()) {
    next = QStringLiteral("loading");
  } else if (hosts.hasError()) {
    next = QStringLiteral("error");
  } else {
    for (const auto& host : *hosts.valueOrNull()) {
      if (host.id && *host.id == host_id_) host_ = host;
    }
    // A loaded list without the computer: it does not exist (any more), which
    // no refresh of the network mends.
    next = host_ ? QStringLiteral("page") : QStringLiteral("notFound");
  }
  if (host_) header_->setHost(*host_);
  state_ = next;
  emit changed();
  checkRouteConnect();
}

// The inner page is built on first need and reused on later reads of the property; as a child of
// this screen it is deleted along with it.
QVariantMap HostDetailsScreen::notFound() {
  if (state_ != QStringLiteral("notFound")) return {};
  if (!not_found_) {
    not_found_ = new ResourceNotFoundScreen(context_.navigator, QStringLiteral("Computer not found"),
                                            QStringLiteral("/"));
    not_found_->setParent(this);
  }
  return {{"view", app::AppView("ResourceNotFoundScreen.qml")}, {"screen", QVariant::fromValue(not_found_.data())}};
}

void HostDetailsScreen::checkRouteConnect() {
  if (app_id_.empty() || dialog_opened_) return;
  const auto app_hosts = context_.container.read(providers::appHostListProvider(app_id_));
  // Why no connect dialog opens, once the workspace's apps are known: no
  // such app, or not on this computer. The page stays.
  auto explain = [this](bool attached_elsewhere_possible) {
    const auto apps = context_.container.read(providers::appListProvider);
    const auto* list = apps.valueOrNull();
    // An app can only be called missing once the list has settled; until then this returns, and
    // the subscription to the app list calls again.
    if (!list || apps.isLoading()) return;
    const bool known = std::any_of(list->begin(), list->end(), [&](const api::App& a) { return a.id == app_id_; });
    if (!known && !apps_reloaded_) {
      // A list read before the app was made: looked at once more.
      apps_reloaded_ = true;
      context_.container.invalidate(providers::appListProvider);
    } else if (!known) {
      reportRouteProblem(QStringLiteral("App not found or deleted"));
    } else if (attached_elsewhere_possible) {
      reportRouteProblem(QStringLiteral("The app of this link is not attached to this computer"));
    }
  };
  if (app_hosts.hasError() && !app_hosts.isLoading()) {
    // A failed request does not show that the app is attached elsewhere, so only an unknown app is
    // reported here.
    explain(false);
    return;
  }
  if (!app_hosts.isData()) return;
  std::optional<api::Host> found;
  for (const auto& host : *app_hosts.valueOrNull()) {
    if (host.id && *host.id == host_id_) found = host;
  }
  if (!found) {
    Logger()->error("Host not found: {} is not among the computers of app {}", host_id_, app_id_);
    explain(true);
    return;
  }
  // Set before the dialog is queued, so list changes arriving before the timer fires cannot queue
  // a second one.
  dialog_opened_ = true;
  QPointer<HostDetailsScreen> self(this);
  // Deferred to the event loop because this can run inside a provider notification; the dialog
  // opens after that has unwound. The host is copied, since the list it came from may be replaced
  // by then.
  QTimer::singleShot(0, this, [self, host = *found] {
    if (!self) return;
    // A link opened this page: the dialog asks before anything is sent.
    OpenConnect(self->context_.navigator, host, self->app_id_, /*confirm=*/true);
  });
}

void HostDetailsScreen::reportRouteProblem(const QString& text) {
  // Once per visit: the lists reload without asking again.
  if (route_problem_reported_) return;
  route_problem_reported_ = true;
  widgets::SnackBarMessenger::instance().show(text);
}

QVariantList HostDetailsScreen::menuActions() const {
  return host_ ? ToVariant(HostMenuActions(*host_)) : QVariantList{};
}

// The header follows the window and the page follows its own width, with 600 counting as wide. A
// 500 page in a 700 window has a wide header and a narrow page.
void HostDetailsScreen::setWidths(double pageWidth, double windowWidth) {
  header_->setWide(windowWidth >= 600);
  const bool wide = pageWidth >= 600;
  if (wide == wide_) return;
  wide_ = wide;
  emit changed();
}

void HostDetailsScreen::refresh() {
  try {
    context_.container.invalidate(providers::hostListProvider);
    context_.container.invalidate(providers::hostAppListProvider(host_id_));
  } catch (const std::exception& e) {
    Logger()->info("Refresh failed: {}", e.what());
  }
}

// Both lists are refreshed, but only the app list's result is handed to the pull; the host list's
// is discarded.
void HostDetailsScreen::pullRefresh() {
  pull_->run([this] {
    (void)context_.container.refresh(providers::hostListProvider);
    return context_.container.refresh(providers::hostAppListProvider(host_id_));
  });
}

void HostDetailsScreen::runMenu(const QString& action) {
  if (!host_) return;
  for (const auto& a : HostMenuActions(*host_)) {
    if (a.id != action.toStdString()) continue;
    // Handled here because RunHostAction has no "refresh" branch and would ignore it.
    if (a.id == "refresh") return refresh();
    return RunHostAction(context_, this, *host_, a.id);
  }
}

void RegisterHostDetailsScreen() {
  app::RegisterScreen("HostDetailsScreen",
                      {app::AppView("HostDetailsScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         // A parameter missing from the route becomes an empty string; for "appId"
                         // that means a plain visit with no connect.
                         auto value = [&p](const char* key) {
                           auto it = p.find(key);
                           return it == p.end() ? std::string() : it->second;
                         };
                         return new HostDetailsScreen(c, value("hostId"), value("appId"));
                       }});
}

}  // namespace velmora::screens
