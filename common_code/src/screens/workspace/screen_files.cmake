# Included by velmora/CMakeLists.txt: this group's C++ sources and views
# (view paths relative to common_code/).
foreach(_ws_file workspace_screens workspace_rules workspace_dialogs workspace_tab
                 workspace_select_popup member_dialogs invitations host_sessions)
  target_sources(App PRIVATE ${_cc}/src/screens/workspace/${_ws_file}.cc
                             ${_cc}/src/screens/workspace/${_ws_file}.h)
endforeach()
foreach(_ws_view WorkspaceScreen WorkspaceCard CreateWorkspaceScreen AddEditWorkspaceDialog
                 DeleteWorkspaceDialog WorkspaceSelectPopup InvitationsScreen
                 AddNewInvitationDialog AddNewMemberDialog RoleSelectPopup InfoPopup
                 RoleRowView InvitationLinkView HostSessionScreen WorkspaceIllustration)
  list(APPEND _views src/screens/workspace/${_ws_view}.qml)
endforeach()
# This group's symbols, beside the shared ones (SvgIcon names "ws_...").
set(_ws_icons ws_person ws_group_add ws_info ws_logout ws_connection)
set(_ws_icon_files)
foreach(_ws_icon IN LISTS _ws_icons)
  set(_ws_icon_file ${_cc}/src/screens/workspace/icons/${_ws_icon}.svg)
  set_source_files_properties(${_ws_icon_file} PROPERTIES QT_RESOURCE_ALIAS ${_ws_icon}.svg)
  list(APPEND _ws_icon_files ${_ws_icon_file})
endforeach()
qt_add_resources(App workspace_icons PREFIX /velmora/icons FILES ${_ws_icon_files})
