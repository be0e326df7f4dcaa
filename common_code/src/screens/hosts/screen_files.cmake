# Included by velmora/CMakeLists.txt: this group's C++ sources and views
# (view paths relative to common_code/).
target_sources(App PRIVATE
  ${_cc}/src/screens/hosts/hosts_screens.cc ${_cc}/src/screens/hosts/hosts_screens.h
  ${_cc}/src/screens/hosts/hosts_screen.cc ${_cc}/src/screens/hosts/hosts_screen.h
  ${_cc}/src/screens/hosts/host_details_screen.cc ${_cc}/src/screens/hosts/host_details_screen.h
  ${_cc}/src/screens/hosts/connect_dialog.cc ${_cc}/src/screens/hosts/connect_dialog.h)
list(APPEND _views
  src/screens/hosts/HostItem.qml
  src/screens/hosts/HostsScreen.qml
  src/screens/hosts/HostHeader.qml
  src/screens/hosts/HostPageList.qml
  src/screens/hosts/HostDetailsScreen.qml
  src/screens/hosts/ConnectDialog.qml
  src/screens/hosts/ConnectPermissionsDialog.qml)
