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
  endif()
endmacro()
