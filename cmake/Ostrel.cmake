# Shared build rules: one static library per subsystem folder, every source
# of the folder taken in (so adding a class needs no CMake edit), and one
# link group so the libraries may call each other in any direction.

find_package(Qt6 6.4 REQUIRED COMPONENTS
  Core Gui Widgets Network Qml Quick QuickWidgets QuickControls2
  WebEngineCore WebEngineWidgets WebChannel Multimedia PrintSupport
  Concurrent Svg OpenGL Test)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)

find_package(Threads REQUIRED)

set(CMAKE_AUTOMOC ON)
set(CMAKE_AUTORCC ON)

add_library(ostrel_deps INTERFACE)
target_include_directories(ostrel_deps INTERFACE ${PROJECT_SOURCE_DIR})
target_link_libraries(ostrel_deps INTERFACE
  Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network Qt6::Qml Qt6::Quick
  Qt6::QuickWidgets Qt6::QuickControls2 Qt6::WebEngineCore Qt6::WebEngineWidgets
  Qt6::WebChannel Qt6::Multimedia Qt6::PrintSupport Qt6::Concurrent Qt6::Svg Qt6::OpenGL
  PkgConfig::FFMPEG PkgConfig::CURL PkgConfig::SDL2 PkgConfig::LIBZIP
  PkgConfig::LIBARCHIVE PkgConfig::LIBXML2 OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB
  Threads::Threads)
target_compile_definitions(ostrel_deps INTERFACE
  OSTREL_VERSION="${PROJECT_VERSION}")

add_library(ostrel_warnings INTERFACE)
target_compile_options(ostrel_warnings INTERFACE -Wall -Wextra)

set_property(GLOBAL PROPERTY OSTREL_LIBRARIES "")

# Automoc in an existing build folder does not notice headers that a glob
# newly brings in: when the file list changes, drop its stamp so it reruns.
function(ostrel_autogen_follow_glob target files)
  string(SHA1 list_hash "${files}")
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen.filelist)
  set(old "")
  if(EXISTS ${list_file})
    file(READ ${list_file} old)
  endif()
  if(NOT old STREQUAL list_hash)
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    file(WRITE ${list_file} ${list_hash})
  endif()
endfunction()

# ostrel_library(<folder> [EXCLUDE <file>...])
function(ostrel_library folder)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  set(target ostrel_${folder})
  if(NOT srcs)
    return()  # nothing built in this folder yet
  endif()
  add_library(${target} STATIC ${srcs})
  target_link_libraries(${target} PUBLIC ostrel_deps PRIVATE ostrel_warnings)
  ostrel_autogen_follow_glob(${target} "${srcs}")
  set_property(GLOBAL APPEND PROPERTY OSTREL_LIBRARIES ${target})
endfunction()

# Called once every folder is in: the group every executable links.
function(ostrel_finish_libraries)
  get_property(libs GLOBAL PROPERTY OSTREL_LIBRARIES)
  string(REPLACE ";" "," libs_csv "${libs}")
  add_library(ostrel_all INTERFACE)
  target_link_libraries(ostrel_all INTERFACE "$<LINK_GROUP:RESCAN,${libs_csv}>" ostrel_deps)
endfunction()
