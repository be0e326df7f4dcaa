/*
 * Turns the session provider's value for one computer into a phase name and a list of display
 * rows. The constructor and the provider listener both lead to update(), which rebuilds phase and
 * rows from the current value and then signals the view. Scrolling, refreshing and pulling change
 * no rows themselves: they ask the provider for work, and the outcome returns through the
 * listener. They all address the provider by host_id_, so they act on the same list.
 */
#include "common_code/src/screens/workspace/host_sessions.h"

#include "common_code/src/app/guarded.h"
#include "common_code/src/providers/session_list.h"
#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "platform/state/named_logger.h"

namespace velmora::screens {

HostSessionScreen::HostSessionScreen(app::ScreenContext& context, std::string hostId,
                                     QObject* parent)
    : QObject(parent),
      context_(context),
      host_id_(std::move(hostId)),
      logger_(state::namedLogger("SessionScreenState")) {
  state::ProviderContainer* container = &context_.container;
  const std::string id = host_id_;
  error_model_ = new widgets::ErrorViewModel(
      [container, id] { container->invalidate(providers::sessionListProvider(id)); }, this);
  list_ = context_.container.listen(providers::sessionListProvider(host_id_),
                                    [this](const auto&) { update(); });
  // Takes up a value the provider may already hold, without waiting for its next change.
  update();
}

HostSessionScreen::~HostSessionScreen() = default;

QString HostSessionScreen::header() const {
  return QStringLiteral(
      "View session history and activity insights for this host computer. Available sessions "
      "depend on your access permissions.");
}

void HostSessionScreen::update() {
  const auto value = context_.container.read(providers::sessionListProvider(host_id_));
  QString next;
  // Cleared before the branches, so "loading" and "failed" come with no rows.
  rows_.clear();
  if (value.isError()) {
    next = QStringLiteral("failed");
    // phase_ still holds the previous phase here, so a run of updates in "failed" logs once.
    // Assigning phase_ earlier would silence the log.
    if (phase_ != next) logger_->error("Loading computer sessions failed: {}", value.errorMessage());
  } else if (value.isLoading() || !value.valueOrNull()) {
    next = QStringLiteral("loading");
  } else {
    for (const auto& s : value.valueOrNull()->items) {
      const QString started = FormatSessionDate(QString::fromStdString(s.createdAt.value_or("")));
      const QString finished = FormatSessionDate(QString::fromStdString(s.finishedAt.value_or("")));
      rows_.push_back(QVariantMap{
          {"title", QString::fromStdString(s.memberName.value_or("Unknown"))},
          {"subtitle", QStringLiteral("Started: %1 | Finished: %2").arg(started, finished)},
          {"iconUrl", QString::fromStdString(s.appIconUrl.value_or(""))},
          {"appName", QString::fromStdString(s.appName.value_or("App"))}});
    }
    next = rows_.isEmpty() ? QStringLiteral("empty") : QStringLiteral("loaded");
  }
  phase_ = next;
  emit changed();
}

void HostSessionScreen::onScroll(double offset, double maxOffset) {
  if (phase_ != QStringLiteral("loaded")) return;
  // With maxOffset 1000, offset 699 returns and 700 asks for a page. With maxOffset 200 the limit
  // is -100, so even offset 0 asks.
  if (offset < maxOffset - kSessionPagingDistance) return;
  app::Guarded("Loading the next sessions", [&] {
    // The notifier itself does nothing while a page loads or after the last.
    context_.container.readNotifier(providers::sessionListProvider(host_id_))
        .loadNextPage()
        .then([](const auto&) {});
  });
}

void HostSessionScreen::refresh() {
  app::Guarded("Refreshing the sessions",
               [&] { context_.container.invalidate(providers::sessionListProvider(host_id_)); });
}

void HostSessionScreen::pullToRefresh() {
  // The reload task is returned to pull_, which can then follow it to its end.
  pull_->run([this] { return context_.container.refresh(providers::sessionListProvider(host_id_)); });
}

}  // namespace velmora::screens
