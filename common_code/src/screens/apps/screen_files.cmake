# Included by velmora/CMakeLists.txt: this group's C++ sources and views
# (view paths relative to common_code/).
target_sources(App PRIVATE
  ${_cc}/src/screens/apps/apps_screens.cc ${_cc}/src/screens/apps/apps_screens.h
  ${_cc}/src/screens/apps/app_rules.cc ${_cc}/src/screens/apps/app_rules.h
  ${_cc}/src/screens/apps/app_file_picker.cc ${_cc}/src/screens/apps/app_file_picker.h
  ${_cc}/src/screens/apps/app_dialogs.cc ${_cc}/src/screens/apps/app_dialogs.h
  ${_cc}/src/screens/apps/add_app_popup.cc ${_cc}/src/screens/apps/add_app_popup.h
  ${_cc}/src/screens/apps/apps_screen.cc ${_cc}/src/screens/apps/apps_screen.h
  ${_cc}/src/screens/apps/app_details_screen.cc ${_cc}/src/screens/apps/app_details_screen.h
  ${_cc}/src/screens/apps/host_app_library.cc ${_cc}/src/screens/apps/host_app_library.h)
list(APPEND _views
  src/screens/apps/AppItem.qml
  src/screens/apps/AddAppTile.qml
  src/screens/apps/AppsScreen.qml
  src/screens/apps/AddAppPopup.qml
  src/screens/apps/LoadingAddAppPopup.qml
  src/screens/apps/ParsedAppsPopup.qml
  src/screens/apps/ExistingAppsPopup.qml
  src/screens/apps/AddEditAppShortcutDialog.qml
  src/screens/apps/DeleteAppDialog.qml
  src/screens/apps/AppDetailsPopup.qml
  src/screens/apps/AppDetailsScreen.qml
  src/screens/apps/HostAppLibrary.qml
  src/screens/apps/AppFilePickerDialog.qml)
