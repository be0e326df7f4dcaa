# Included by velmora/CMakeLists.txt: this group's C++ sources and views
# (view paths relative to common_code/).
foreach(_m members_screens member_rules permissions_dialog members_list_screen member_details_screen
           host_access_screen)
  target_sources(App PRIVATE ${_cc}/src/screens/members/${_m}.cc ${_cc}/src/screens/members/${_m}.h)
endforeach()
foreach(_v WorkspaceDetailsMembersScreen MemberDetailsScreen MemberDetailsHostsScreen HostAccessScreen
           HostAccessPeopleScreen MemberSelectPopup EditHostMemberPermissionsDialog PermissionItem
           MemberNameWithRoles MemberRolesTile MemberPendingTile MemberPersonIcon)
  list(APPEND _views src/screens/members/${_v}.qml)
endforeach()
