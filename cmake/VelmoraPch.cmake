# Precompiled headers where sources spend most of their compile time parsing
# the same library headers: every target that compiles against WebRTC
# (tg_owt), and the sources that Qt generates for a QML module (the QML
# cache, about a hundred files in App). Each family's headers are compiled
# once, by a small host library, and every target of the family reuses that
# one header (REUSE_FROM), so a target with one or two sources does not pay
# for a header of its own.
#
# velmora_precompile_headers() runs once, after every component has been
# added: a target compiles against WebRTC when its own link libraries, or
# the public link libraries of the targets it links, name tg_owt.
#
# GCC 12 reports, through a precompiled header, warnings from inlined
# standard-library code that it keeps quiet about otherwise: a false
# positive of -Warray-bounds (and its kin) in std::string's operator+. For
# the targets that use a precompiled header those warnings are shown but do
# not fail the warnings-as-errors build. Our own sources in a QML module
# keep parsing their headers: the header would save them little (their time
# goes to code generation).
option(VELMORA_PCH "Precompile the WebRTC and Qt QML headers shared by many targets" ON)

set(VELMORA_PCH_WEBRTC_HEADERS
  <algorithm> <functional> <map> <memory> <optional> <string> <vector>
  <api/peer_connection_interface.h> <api/make_ref_counted.h> <api/scoped_refptr.h>
  <api/jsep.h> <api/media_stream_interface.h> <api/data_channel_interface.h>
  <api/video/video_frame.h> <api/video/i420_buffer.h> <api/video/encoded_image.h>
  <api/video_codecs/video_encoder_factory.h> <api/video_codecs/video_decoder_factory.h>
  <api/task_queue/default_task_queue_factory.h> <api/task_queue/pending_task_safety_flag.h>
  <modules/video_coding/include/video_codec_interface.h> <modules/audio_device/include/audio_device.h>
  <rtc_base/thread.h> <rtc_base/event.h> <rtc_base/logging.h>)

# What the generated QML cache sources include.
set(VELMORA_PCH_QT_HEADERS
  <type_traits>
  <QtCore/qdatetime.h> <QtCore/qdir.h> <QtCore/qhash.h> <QtCore/qobject.h> <QtCore/qstring.h>
  <QtCore/qstringlist.h> <QtCore/qurl.h> <QtCore/qvariant.h>
  <QtQml/qqmlprivate.h> <QtQml/qjsengine.h> <QtQml/qjsprimitivevalue.h> <QtQml/qjsvalue.h>
  <QtQml/qqmlcomponent.h> <QtQml/qqmlcontext.h> <QtQml/qqmlengine.h>)

# _velmora_pch_family(<target> <out>): "webrtc" or "".
function(_velmora_pch_family target out)
  set(queue ${target})
  set(seen "")
  set(family "")
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current STREQUAL target)
      get_target_property(libs ${current} LINK_LIBRARIES)
    else()
      get_target_property(libs ${current} INTERFACE_LINK_LIBRARIES)
    endif()
    foreach(lib IN LISTS libs)
      # Link-only entries and other expressions bring no headers.
      if(lib MATCHES "^\\$<" OR lib MATCHES "-NOTFOUND$")
        continue()
      endif()
      if(lib MATCHES "^tg_owt::")
        set(${out} webrtc PARENT_SCOPE)
        return()
      endif()
      if(TARGET ${lib})
        get_target_property(aliased ${lib} ALIASED_TARGET)
        if(aliased)
          list(APPEND queue ${aliased})
        else()
          list(APPEND queue ${lib})
        endif()
      endif()
    endforeach()
  endwhile()
  set(${out} "${family}" PARENT_SCOPE)
endfunction()

function(_velmora_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _velmora_pch_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# _velmora_pch_host(<family> <headers...>): the library that compiles the
# family's header once.
function(_velmora_pch_host family link)
  set(stub ${CMAKE_BINARY_DIR}/velmora_pch/${family}.cc)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The precompiled header's host; nothing of its own.\n")
  endif()
  add_library(velmora_pch_${family} STATIC ${stub})
  target_link_libraries(velmora_pch_${family} PRIVATE ${link})
  target_precompile_headers(velmora_pch_${family} PRIVATE ${ARGN})
endfunction()

function(velmora_precompile_headers)
  if(NOT VELMORA_PCH)
    return()
  endif()
  _velmora_pch_targets(${CMAKE_SOURCE_DIR} targets)
  set(webrtc "")
  set(qt "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reuse ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if(own OR reuse)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.(cc|cpp|cxx)$")
    get_target_property(autogen ${target} AUTOMOC)
    if(NOT sources AND NOT autogen)
      continue()
    endif()
    get_target_property(qml_module ${target} QT_QML_MODULE_URI)
    if(qml_module)
      list(APPEND qt ${target})
      continue()
    endif()
    _velmora_pch_family(${target} family)
    if(family)
      list(APPEND ${family} ${target})
    endif()
  endforeach()

  if(webrtc)
    velmora_find_webrtc()
    _velmora_pch_host(webrtc tg_owt::tg_owt ${VELMORA_PCH_WEBRTC_HEADERS})
  endif()
  if(qt)
    find_package(Qt6 REQUIRED COMPONENTS Core Qml)
    _velmora_pch_host(qt "Qt6::Core;Qt6::Qml" ${VELMORA_PCH_QT_HEADERS})
  endif()
  # A QML module's own sources (and the compilation of their moc output),
  # as they stand now; the QML cache sources are added to it later.
  foreach(target IN LISTS qt)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(own ${binary_dir}/${target}_autogen/mocs_compilation.cpp)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.(cc|cpp|cxx)$" AND NOT source MATCHES "/\\.rcc/")
        cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
        list(APPEND own ${source})
      endif()
    endforeach()
    set_source_files_properties(${own} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endforeach()
  foreach(family webrtc qt)
    foreach(target IN LISTS ${family})
      target_precompile_headers(${target} REUSE_FROM velmora_pch_${family})
      target_compile_options(${target} PRIVATE -Wno-error=array-bounds -Wno-error=stringop-overflow
                             -Wno-error=stringop-overread -Wno-error=restrict)
      # The header is compiled as position-independent code, as the
      # libraries are; an executable compiled for a fixed position could
      # not use it.
      get_target_property(type ${target} TYPE)
      if(type STREQUAL EXECUTABLE)
        target_compile_options(${target} PRIVATE -fPIC)
      endif()
    endforeach()
  endforeach()
endfunction()
