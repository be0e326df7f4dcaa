// The workspace picker: the user's workspaces, the current one first and in
// bold, refresh and add. A pick closes it with the workspace's id (its
// opener makes it current); it changes no workspace state itself.
// Interface thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <string>
#include <vector>

#include "common_code/src/api/models/resource_models.h"
#include "common_code/src/app/app_navigator.h"
#include "common_code/src/app/screen_registry.h"
#include "platform/state/container.h"

namespace velmora::screens {

// The picker's order: the workspace whose id is `currentId` first, the
// others in the list's order (no current id: the list as it is).
std::vector<api::Workspace> OrderWorkspaces(std::vector<api::Workspace> list,
                                            const std::string& currentId);

class WorkspaceSelectPopup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QObject* dialogHandle READ dialogHandle WRITE setDialogHandle)
  // "loading", "failed" or "loaded".
  Q_PROPERTY(QString state READ state NOTIFY changed)
  // {id, name, iconUrl, current} per workspace, in the shown order.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
 public:
  explicit WorkspaceSelectPopup(app::ScreenContext& context, QObject* parent = nullptr);

  QObject* dialogHandle() const { return handle_; }
  void setDialogHandle(QObject* handle) { handle_ = qobject_cast<app::DialogHandle*>(handle); }
  QString state() const { return state_; }
  QVariantList rows() const;

  Q_INVOKABLE void refresh();
  // Closes the picker, then opens the add dialog.
  Q_INVOKABLE void add();
  Q_INVOKABLE void pick(int row);

 signals:
  void changed();

 private:
  void update();

  app::ScreenContext context_;
  QPointer<app::DialogHandle> handle_;
  QString state_ = QStringLiteral("loading");
  std::vector<api::Workspace> shown_;
  std::string current_;
  state::Subscription list_;
  state::Subscription permissions_;
};

}  // namespace velmora::screens
