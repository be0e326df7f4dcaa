# Compiler settings shared by every target.
#
# The WebRTC library's classes change layout with NDEBUG, so no build type
# may define it: strip it from every configuration's flags.
foreach(cfg "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
  foreach(lang C CXX)
    string(REPLACE "-DNDEBUG" "" CMAKE_${lang}_FLAGS${cfg} "${CMAKE_${lang}_FLAGS${cfg}}")
  endforeach()
endforeach()

add_compile_options(
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>
)

find_package(Threads REQUIRED)
