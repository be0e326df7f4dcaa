# The background-service client's launcher of the session program. Its
# objects go into the VelmoraDiscoverySDK shared library.
add_library(process_launcher_osx OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/process_launcher_osx.cc
  ${CMAKE_CURRENT_LIST_DIR}/process_launcher_osx.h
  ${CMAKE_CURRENT_LIST_DIR}/process_posix.cc
  ${CMAKE_CURRENT_LIST_DIR}/process_posix.h)
target_link_libraries(process_launcher_osx PUBLIC spdlog::spdlog Threads::Threads)

# Stands in for the session program in tests: records its argument vector,
# its standard input and its open descriptors.
add_executable(process_launcher_osx_probe_child ${CMAKE_CURRENT_LIST_DIR}/process_launcher_osx_probe_child.cc)

velmora_add_test(process_launcher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_launcher_osx_test.cc
  LIBS process_launcher_osx velmora_test_common)
add_dependencies(process_launcher_test process_launcher_osx_probe_child)
