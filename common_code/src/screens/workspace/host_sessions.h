// The session history of one workspace computer: a paged list that asks
// for the next page when the end is 300 px away or nearer, the header,
// the empty view and "Refresh". Interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>
#include <string>

#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/widgets/pull_refresh.h"
#include "platform/state/container.h"

namespace spdlog {
class logger;
}

namespace velmora::screens {

// The scroll distance from the end at which the next page is asked for.
inline constexpr double kSessionPagingDistance = 300;

class HostSessionScreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // A page below to go back to.
  Q_PROPERTY(bool canGoBack READ canGoBack CONSTANT)
  Q_PROPERTY(QString header READ header CONSTANT)
  // "loading", "failed", "empty" or "loaded".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  // {title, subtitle, iconUrl, appName} per session, in the backend's order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
  // Set while a pull's reload of the first page runs.
  Q_PROPERTY(QObject* pull READ pull CONSTANT)
 public:
  HostSessionScreen(app::ScreenContext& context, std::string hostId, QObject* parent = nullptr);
  ~HostSessionScreen() override;

  QString title() const { return QStringLiteral("Computer sessions"); }
  QString header() const;
  QString phase() const { return phase_; }
  QVariantList rows() const { return rows_; }
  QObject* errorModel() const { return error_model_; }
  QObject* pull() const { return pull_; }
  const std::string& hostId() const { return host_id_; }

  // Every change of the list's scroll position: `offset` from the top and
  // the largest offset it can reach.
  Q_INVOKABLE void onScroll(double offset, double maxOffset);
  // The app bar's and the empty view's "Refresh": back to the first page.
  Q_INVOKABLE void refresh();
  bool canGoBack() const { return context_.navigator.canPop(); }
  Q_INVOKABLE void back() { context_.navigator.pop(); }
  // A pull on the list: loads the first page again; `pull` shows until it
  // is back.
  Q_INVOKABLE void pullToRefresh();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  std::string host_id_;
  std::shared_ptr<spdlog::logger> logger_;
  QString phase_ = QStringLiteral("loading");
  QVariantList rows_;
  QObject* error_model_ = nullptr;
  widgets::PullRefresh* pull_ = new widgets::PullRefresh(this);
  state::Subscription list_;
};

}  // namespace velmora::screens
