# Compiler settings shared by every target.
#
# The WebRTC library's classes change layout with NDEBUG, so no build type
# may define it: strip it from every configuration's flags. Without it
# WebRTC's debug checks (RTC_DCHECK, SequenceChecker) are on in our code too.
foreach(cfg "" _DEBUG _RELEASE _RELWITHDEBINFO _MINSIZEREL)
  foreach(lang C CXX)
    string(REPLACE "-DNDEBUG" "" CMAKE_${lang}_FLAGS${cfg} "${CMAKE_${lang}_FLAGS${cfg}}")
  endforeach()
endforeach()

add_compile_options(
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-declarations>
)

# Our own code builds warning-free; third-party headers come in as system
# headers (imported targets), so their warnings do not count.
option(VELMORA_WERROR "Treat warnings in our own code as errors" OFF)
if(VELMORA_WERROR)
  add_compile_options(-Werror)
endif()

# A rebuild on the same machine reuses earlier compilations when ccache is
# present. Paths are hashed relative to the source root so that checkouts in
# other folders share the cache; compilations that use a precompiled header
# are cached too (its macros and time stamps are not read back).
find_program(VELMORA_CCACHE ccache)
if(VELMORA_CCACHE)
  set(VELMORA_LAUNCHER env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros ${VELMORA_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${VELMORA_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${VELMORA_LAUNCHER})
endif()

find_package(Threads REQUIRED)
