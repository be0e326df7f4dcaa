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
