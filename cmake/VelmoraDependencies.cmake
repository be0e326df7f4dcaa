# Libraries found once for the whole tree. Components link the imported
# targets below; anything used by a single component is found there.
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(Protobuf REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(OpenSSL REQUIRED)

# WebRTC: abseil must be found first.
macro(velmora_find_webrtc)
  if(NOT TARGET tg_owt::tg_owt)
    find_package(absl REQUIRED)
    find_package(tg_owt REQUIRED)
    _velmora_check_webrtc_dchecks()
  endif()
endmacro()

# WebRTC's debug checks (RTC_DCHECK, and with it SequenceChecker and
# RTC_DCHECK_RUN_ON, which our code uses to check the threads its headers
# state) are on where RTC_DCHECK_IS_ON is 1: rtc_base/checks.h makes it
# !defined(NDEBUG) || defined(DCHECK_ALWAYS_ON). No build type here defines
# NDEBUG (VelmoraOptions.cmake), which is also what the installed library
# was built with (it holds SequenceCheckerImpl), so the checker's layout is
# the library's. The configuration stops if this build type's flags turned
# the checks off.
function(_velmora_check_webrtc_dchecks)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES tg_owt::tg_owt)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  set(CMAKE_TRY_COMPILE_CONFIGURATION ${CMAKE_BUILD_TYPE})
  check_cxx_source_compiles([=[
#include <rtc_base/checks.h>
static_assert(RTC_DCHECK_IS_ON, "WebRTC's debug checks are off");
int main() { return 0; }
]=] VELMORA_WEBRTC_DCHECKS_ON)
  if(NOT VELMORA_WEBRTC_DCHECKS_ON)
    message(FATAL_ERROR "WebRTC's debug checks are off in this build (NDEBUG defined?): "
                        "the thread checks and the library's class layout need them on")
  endif()
endfunction()
