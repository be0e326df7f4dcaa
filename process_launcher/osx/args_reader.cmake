# args_reader_osx: the session program's reader of its standard-input
# arguments (ArgsReaderBase, ArgsReaderOSX).
add_library(args_reader_osx STATIC
  ${CMAKE_CURRENT_LIST_DIR}/args_reader_osx.cc
  ${CMAKE_CURRENT_LIST_DIR}/args_reader_osx.h)
target_link_libraries(args_reader_osx PUBLIC spdlog::spdlog)

velmora_add_test(args_reader_osx_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/args_reader_osx_test.cc
  LIBS args_reader_osx velmora_test_common
  TIMEOUT 60)
