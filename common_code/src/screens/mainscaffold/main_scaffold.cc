/*
 * Decides what the home page shows and builds its parts on demand. Provider changes run update(),
 * which turns the current workspace into one of four states and, for "tabs", makes sure the
 * selected tab has its page. Pages are created on first need, kept in pages_ and owned by this
 * object, so switching back finds the same screen. Tab choices pass through selectTab(), which
 * also stores the index that the next construction reads back.
 */
#include "common_code/src/screens/mainscaffold/main_scaffold.h"

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/resource_lists.h"
#include "common_code/src/providers/workspace_notifiers.h"
#include "common_code/src/providers/workspace_state_settings.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {
namespace {

// A local static is built on first use, so the action can be set during start-up whatever the
// order in which other statics are initialised.
std::function<void(app::ScreenContext&)>& FirstLoadAction() {
  static std::function<void(app::ScreenContext&)> action;
  return action;
}
// Shared by the whole process rather than held per object, so a home page built again later does
// not run the action a second time.
bool first_load_done = false;

}  // namespace

void MainScaffold::setFirstLoadAction(std::function<void(app::ScreenContext&)> action) {
  FirstLoadAction() = std::move(action);
}

const std::vector<NavigationElement>& MainScaffold::elements() {
  static const std::vector<NavigationElement> list = {
      {ScreenId::apps, "Apps", "apps", "AppsScreen"},
      {ScreenId::hosts, "Computers", "computer", "HostsScreen"},
      {ScreenId::members, "Settings", "settings", "WorkspaceScreen"},
  };
  return list;
}

MainScaffold::MainScaffold(app::ScreenContext& context, QObject* parent)
    : QObject(parent), context_(context) {
  // The stored tab has to be known before update(), which may at once create the page for
  // selected_; the other order could build a page nobody chose.
  loadFromPrefs();
  workspace_subscription_ = context_.container.listen(
      providers::currentWorkspaceProvider,
      [this](const state::AsyncValue<std::optional<std::string>>&) { update(); });
  permissions_subscription_ = context_.container.listen(
      providers::permissionsProvider, [this](const auto&) { updateWorkspace(); });
  // The computer list brings the permissions (or, failing, none will come).
  hosts_subscription_ = context_.container.listen(providers::hostListProvider,
                                                  [this](const auto&) { updateWorkspace(); });
  update();
}

void MainScaffold::updateWorkspace() {
  const auto p = context_.container.read(providers::permissionsProvider);
  bool known = p.has_value();
  if (!known) {
    // Without permissions the name counts as known only once the workspace chain has settled and
    // the computer list is no longer loading. Until then the name may still come, and
    // workspaceKnown stays false.
    known = providers::ReadWorkspaceChain(context_.container) &&
            !context_.container.read(providers::hostListProvider).isLoading();
  }
  QString name = QString::fromStdString(p && p->workspaceName ? *p->workspaceName : "");
  QString icon = QString::fromStdString(p && p->workspaceIconUrl ? *p->workspaceIconUrl : "");
  if (name == workspace_name_ && icon == workspace_icon_url_ && known == workspace_known_) return;
  workspace_name_ = std::move(name);
  workspace_icon_url_ = std::move(icon);
  workspace_known_ = known;
  emit workspaceChanged();
}

MainScaffold::~MainScaffold() = default;

void MainScaffold::loadFromPrefs() {
  try {
    const auto stored = providers::workspacePreferences().get(kLastTabKey);
    const int index = stored.is_number_integer() ? stored.get<int>() : 0;
    // An index outside 0 to 2, such as 3, falls back to the first tab, as does a stored value that
    // is not an integer. The cast therefore yields only declared ScreenId values.
    selected_ = (index >= 0 && index <= 2) ? static_cast<ScreenId>(index) : ScreenId::apps;
  } catch (const std::exception& e) {
    selected_ = ScreenId::apps;
    state::namedLogger("MainScaffold")->info("Reading the last tab failed: {}", e.what());
  }
}

void MainScaffold::saveLastIndex() {
  try {
    providers::workspacePreferences().set(kLastTabKey, static_cast<int>(selected_));
  } catch (const std::exception&) {
    // Only the choice for the next run is lost.
  }
}

void MainScaffold::update() {
  // Not the value of before the sign-in reached the list (none: "create").
  const bool settled = providers::ReadWorkspaceChain(context_.container);
  const auto value = context_.container.read(providers::currentWorkspaceProvider);
  QString next;
  // Checked before the error and the value, so an outcome from before the chain settled shows as
  // loading.
  if (!settled || value.isLoading()) {
    next = QStringLiteral("loading");
  } else if (value.hasError()) {
    next = QStringLiteral("error");
    error_text_ = QString::fromStdString(value.errorMessage());
  } else {
    if (!first_load_done) {
      // Set before the action runs, so an action that throws is not tried again and a nested
      // update() cannot start it twice.
      first_load_done = true;
      if (auto& action = FirstLoadAction()) {
        try {
          action(context_);
        } catch (const std::exception& e) {
          state::namedLogger("MainScaffold")->error("First-load action failed: {}", e.what());
        }
      }
    }
    // The outer check asks whether there is a value, the inner one whether it names a workspace. A
    // loaded value without a workspace gives "create".
    next = (value.valueOrNull() && *value.valueOrNull()) ? QStringLiteral("tabs")
                                                         : QStringLiteral("create");
  }
  // The page is made before stateChanged goes out, so a view that switches to "tabs" already finds
  // it in pages().
  if (next == QStringLiteral("tabs")) initPage(selected_);
  updateWorkspace();
  if (next != state_) {
    state_ = next;
    emit stateChanged();
  }
}

void MainScaffold::initPage(ScreenId id) {
  for (const auto& page : pages_) {
    if (page.id == id) return;
  }
  // The id serves as index into elements(), so that list must keep the order of ScreenId: hosts is
  // 1 and must stay the second entry.
  const auto& element = elements()[static_cast<size_t>(id)];
  app::ScreenSpec spec = app::FindScreen(element.page);
  Page page{id, spec.create(context_, {}), spec.view};
  if (page.screen) page.screen->setParent(this);
  pages_.push_back(page);
  emit pagesChanged();
}

QVariantList MainScaffold::tabs() const {
  QVariantList out;
  for (const auto& e : elements()) {
    out.push_back(QVariantMap{{"label", QString::fromUtf8(e.label)}, {"icon", QString::fromUtf8(e.icon)}});
  }
  return out;
}

QVariantList MainScaffold::pages() const {
  QVariantList out;
  for (const auto& page : pages_) {
    out.push_back(QVariantMap{{"index", static_cast<int>(page.id)},
                              {"name", QString::fromUtf8(elements()[static_cast<size_t>(page.id)].page)},
                              {"view", page.view},
                              {"screen", QVariant::fromValue<QObject*>(page.screen.data())}});
  }
  return out;
}

// Creates the part at the first request and hands out the same object afterwards. Once the object
// is destroyed its QPointer reads null, and the next request builds a new one.
QVariantMap MainScaffold::part(const char* name, QPointer<QObject>& object, QUrl& view) {
  if (!object) {
    app::ScreenSpec spec = app::FindScreen(name);
    object = spec.create(context_, {});
    if (object) object->setParent(this);
    view = spec.view;
  }
  return {{"view", view}, {"screen", QVariant::fromValue<QObject*>(object.data())}};
}

QVariantMap MainScaffold::createWorkspace() {
  if (state_ != QStringLiteral("create")) return {};
  return part("CreateWorkspaceScreen", create_workspace_, create_workspace_view_);
}

QVariantMap MainScaffold::hostingBar() {
  if (!wide_) return {};
  return part("HostBottomAppBar", hosting_bar_, hosting_bar_view_);
}

QVariantMap MainScaffold::accountIcon() { return part("AccountIcon", account_icon_, account_icon_view_); }

void MainScaffold::setAvailableWidth(double width) {
  // Exactly 600 is still wide; 599 is narrow.
  const bool next = width >= kWideLayoutWidth;
  if (next == wide_) return;
  wide_ = next;
  if (!wide_ && hosting_bar_) {
    // No hosting bar in the narrow layout: its object (and its poll) goes.
    hosting_bar_->deleteLater();
    // deleteLater() keeps the object alive until the event loop runs, so the pointer is cleared by
    // hand. Otherwise hostingBar() could hand out the dying object if the window widened again at
    // once.
    hosting_bar_ = nullptr;
  }
  emit wideChanged();
}

void MainScaffold::select(int index) {
  app::Guarded("Selecting a tab", [&] { selectTab(index); });
}

void MainScaffold::selectTab(int index) {
  if (index < 0 || index > 2) return;
  selected_ = static_cast<ScreenId>(index);
  // Counted even when the tab was already selected, so tapping it again still fades the page in.
  ++fade_count_;
  // The page exists before selectedChanged tells the view to show it.
  initPage(selected_);
  emit selectedChanged();
  saveLastIndex();
}

void MainScaffold::refresh() {
  try {
    context_.container.invalidate(providers::workspaceListProvider);
  } catch (const std::exception& e) {
    state::namedLogger("MainScaffold")->error("Refresh failed: {}", e.what());
  }
}

void MainScaffold::openWorkspacePicker() {
  app::Guarded("Opening the workspace picker", [&] { showWorkspacePicker(); });
}

void MainScaffold::showWorkspacePicker() {
  QPointer<MainScaffold> self(this);
  context_.navigator.showDialog(
      "WorkspaceSelectPopup", {}, true, [self](std::optional<QVariant> picked) {
        // Picked after the home page went away: nothing happens.
        if (!self || !picked || !picked->canConvert<QString>()) return;
        const QString id = picked->toString();
        if (id.isEmpty()) return;
        app::Guarded("Selecting a workspace", [&] {
          self->context_.container.readNotifier(providers::currentWorkspaceProvider)
              .setCurrent(id.toStdString());
        });
      });
}

}  // namespace velmora::screens
