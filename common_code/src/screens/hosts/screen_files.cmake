# Included by velmora/CMakeLists.txt: this group's C++ sources and views
# (view paths relative to common_code/).
target_sources(App PRIVATE ${_cc}/src/screens/hosts/hosts_screens.cc ${_cc}/src/screens/hosts/hosts_screens.h)
list(APPEND _views src/screens/hosts/HostItem.qml)
