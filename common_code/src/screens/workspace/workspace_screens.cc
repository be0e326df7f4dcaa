/*
 * Ties screen names to QML views and to the factories that build the C++ object behind each view.
 * A registration pairs a QML file name with a lambda, which gets the screen context and the route
 * parameters and returns a new QObject. Route parameters are strings, so the lambdas turn them
 * into what the constructors take: a QString, a list of roles, a flag or a decoded id. Dialogs are
 * opened elsewhere by these same names, as in showDialog("DeleteWorkspaceDialog", ...), so a name
 * or a parameter key has to be changed on both sides together.
 */
#include "common_code/src/screens/workspace/workspace_screens.h"

#include <QUrl>

#include "common_code/src/screens/workspace/host_sessions.h"
#include "common_code/src/screens/workspace/invitations.h"
#include "common_code/src/screens/workspace/member_dialogs.h"
#include "common_code/src/screens/workspace/workspace_dialogs.h"
#include "common_code/src/screens/workspace/workspace_rules.h"
#include "common_code/src/screens/workspace/workspace_select_popup.h"
#include "common_code/src/screens/workspace/workspace_tab.h"

namespace velmora::screens {
namespace {

// A missing key and a key with an empty value both give "", so a factory can't tell them apart and
// the screen itself must cope with an empty id or label.
std::string Param(const app::RouteParams& params, const char* key) {
  const auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

// Ids arrive percent-encoded in locations.
std::string DecodedParam(const app::RouteParams& params, const char* key) {
  // For example "h%202" becomes "h 2", and text without a percent sign passes unchanged. Decode
  // once: a second pass would turn an id that really contains "%20" into one with a space.
  return QUrl::fromPercentEncoding(QByteArray::fromStdString(Param(params, key))).toStdString();
}

}  // namespace

// The lambdas capture nothing, so a factory call depends on its two arguments alone and makes a
// fresh object. No parent is passed to the constructors, so the caller has to take over the
// object's lifetime.
void RegisterWorkspaceScreens() {
  app::RegisterScreen("WorkspaceScreen",
                      {app::AppView("WorkspaceScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new WorkspaceScreen(c);
                       }});
  app::RegisterScreen("WorkspaceCard", {app::AppView("WorkspaceCard.qml"),
                                        [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                                          return new WorkspaceCard(c);
                                        }});
  app::RegisterScreen("CreateWorkspaceScreen",
                      {app::AppView("CreateWorkspaceScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new CreateWorkspaceScreen(c);
                       }});
  app::RegisterScreen("AddEditWorkspaceDialog",
                      {app::AppView("AddEditWorkspaceDialog.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         return new AddEditWorkspaceDialog(c, AddEditWorkspaceDialog::OptionsFrom(p));
                       }});
  app::RegisterScreen("DeleteWorkspaceDialog",
                      {app::AppView("DeleteWorkspaceDialog.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         // Taken as it stands, without decoding: the callers hand this id straight
                         // to showDialog and not through a location.
                         return new DeleteWorkspaceDialog(
                             c, QString::fromStdString(Param(p, "workspaceId")));
                       }});
  app::RegisterScreen("WorkspaceSelectPopup",
                      {app::AppView("WorkspaceSelectPopup.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new WorkspaceSelectPopup(c);
                       }});
  app::RegisterScreen("InvitationsScreen",
                      {app::AppView("InvitationsScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams&) -> QObject* {
                         return new InvitationsScreen(c);
                       }});
  app::RegisterScreen("AddNewMemberDialog",
                      {app::AppView("AddNewMemberDialog.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         return new AddNewMemberDialog(c, QString::fromStdString(Param(p, "doneLabel")));
                       }});
  app::RegisterScreen("RoleSelectPopup",
                      {app::AppView("RoleSelectPopup.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         return new RoleSelectPopup(
                             c, SplitRoles(QString::fromStdString(Param(p, "selectedRoles"))));
                       }});
  app::RegisterScreen("InfoPopup", {app::AppView("InfoPopup.qml"),
                                    [](app::ScreenContext&, const app::RouteParams& p) -> QObject* {
                                      // Just the exact text "1" means owner; "true", "0" or a
                                      // missing parameter gives false. This popup needs no
                                      // context, hence the unnamed first argument.
                                      return new InfoPopup(QString::fromStdString(Param(p, "role")),
                                                           Param(p, "isOwner") == "1");
                                    }});
  app::RegisterScreen("HostSessionScreen",
                      {app::AppView("HostSessionScreen.qml"),
                       [](app::ScreenContext& c, const app::RouteParams& p) -> QObject* {
                         // The host id comes out of a path such as /hosts/h%202/sessions.
                         // Undecoded, the backend would be asked for the sessions of a host called
                         // "h%202".
                         return new HostSessionScreen(c, DecodedParam(p, "hostId"));
                       }});
}

}  // namespace velmora::screens
