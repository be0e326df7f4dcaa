// Adding an app to a workspace computer: the add-app dialog with its two
// ways (an app found on this computer, or one of the workspace's apps), the
// two pickers with their name search, and the dialog that waits for the
// computer's apps before it shows the add-app dialog.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "common_code/src/widgets/loading_list_model.h"
#include "platform/state/container.h"
#include "platform/state/task.h"

class QQuickItem;

namespace velmora::screens {

using AppChosen = std::function<void(api::App)>;
using AppSave = std::function<state::Task<bool>(api::App)>;

// The apps of this computer that the plug-in reported, for one computer.
class ParsedAppsPopup : public QObject {
  Q_OBJECT
  // "loading", "failed", "empty" (the computer has every app), "noMatch"
  // (none matches the search) or "list".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // {name, subtitle} per offered app.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
 public:
  ParsedAppsPopup(app::ScreenContext& context, std::optional<std::vector<api::App>> hostApps,
                  AppChosen onSelected);

  QString state() const { return state_; }
  QVariantList rows() const;
  QString searchQuery() const { return query_; }
  const std::vector<api::App>& offered() const { return offered_; }
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void setSearchQuery(const QString& text);
  Q_INVOKABLE void select(int row);
  // The folder button: the system's file picker over `from`'s window.
  Q_INVOKABLE void chooseFile(QQuickItem* from);
  Q_INVOKABLE void back();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  std::optional<std::vector<api::App>> host_apps_;
  AppChosen on_selected_;
  QPointer<app::DialogHandle> handle_;
  QString query_;
  QString state_ = QStringLiteral("loading");
  std::vector<api::App> offered_;
  state::Subscription subscription_;
};

// The workspace's apps that the computer does not have yet.
class ExistingAppsPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // {id, name, iconUrl} per offered app.
  Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
  Q_PROPERTY(QString searchQuery READ searchQuery NOTIFY changed)
  Q_PROPERTY(QString helpText READ helpText CONSTANT)
 public:
  ExistingAppsPopup(app::ScreenContext& context, std::optional<std::vector<api::App>> hostApps,
                    AppChosen onSelected);

  QString state() const { return state_; }
  QVariantList tiles() const;
  QString searchQuery() const { return query_; }
  QString helpText() const {
    return QStringLiteral("Ensure the command points to the app's actual location on the computer.");
  }
  const std::vector<api::App>& offered() const { return offered_; }
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void setSearchQuery(const QString& text);
  Q_INVOKABLE void select(int index);
  Q_INVOKABLE void back();

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  std::optional<std::vector<api::App>> host_apps_;
  AppChosen on_selected_;
  QPointer<app::DialogHandle> handle_;
  QString query_;
  QString state_ = QStringLiteral("loading");
  std::vector<api::App> offered_;
  state::Subscription subscription_;
};

struct AddAppOptions {
  // The computer's apps, which the pickers leave out.
  std::optional<std::vector<api::App>> hostApps;
  AppChosen onExistingApp;
  AppSave onSaveLocalApp;
  int steps = 0;
  // The loading form: a spinner in place of the two choices.
  bool loading = false;
};

class AddAppPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool showSteps READ showSteps CONSTANT)
  Q_PROPERTY(int steps READ steps CONSTANT)
  Q_PROPERTY(bool loading READ loading CONSTANT)
 public:
  AddAppPopup(app::ScreenContext& context, AddAppOptions options, QObject* parent = nullptr);

  bool showSteps() const { return options_.steps != 0; }
  int steps() const { return options_.steps; }
  bool loading() const { return options_.loading; }
  // The dialog "Cancel" closes (the popup's own, or the one it is shown in).
  void setHandle(QPointer<app::DialogHandle> handle) { handle_ = std::move(handle); }

  Q_INVOKABLE void addLocal();
  Q_INVOKABLE void addExisting();
  Q_INVOKABLE void cancel();

 private:
  app::ScreenContext context_;
  AddAppOptions options_;
  QPointer<app::DialogHandle> handle_;
};

// The add-app dialog of one computer, following that computer's app list:
// the loading form, the error panel, or the add-app dialog over the list.
struct LoadingAddAppOptions {
  std::string hostId;
  int steps = 0;
  // The Apps tab closes the dialog (with true) once an existing app was
  // attached; a computer's app library leaves it open.
  bool closeOnExistingApp = false;
};

class LoadingAddAppPopup : public QObject {
  Q_OBJECT
  // "loading", "failed" or "loaded".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QObject* popup READ popup NOTIFY changed)
  Q_PROPERTY(QObject* errorModel READ errorModel CONSTANT)
 public:
  LoadingAddAppPopup(app::ScreenContext& context, LoadingAddAppOptions options);

  QString phase() const { return phase_; }
  QObject* popup() const { return popup_; }
  QObject* errorModel() const { return error_model_; }
  void setHandle(QPointer<app::DialogHandle> handle);

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  LoadingAddAppOptions options_;
  QPointer<app::DialogHandle> handle_;
  QString phase_;
  std::optional<std::vector<api::App>> shown_list_;
  QPointer<AddAppPopup> popup_;
  widgets::ErrorViewModel* error_model_;
  state::Subscription subscription_;
};

// The save of an app to a computer: true when the backend gave it back.
state::Task<bool> AddAppToHost(state::ProviderContainer& container, std::string hostId, api::App app);

QPointer<app::DialogHandle> ShowLoadingAddAppPopup(app::ScreenContext& context, LoadingAddAppOptions options);

}  // namespace velmora::screens
