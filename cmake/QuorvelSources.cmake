# A library whose folder holds no component yet still needs one source file.
function(quorvel_nonempty_sources var)
  if(NOT ${var})
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/empty.cpp)
    if(NOT EXISTS ${_stub})
      file(WRITE ${_stub} "// no component yet\n")
    endif()
    set(${var} ${_stub} PARENT_SCOPE)
  endif()
endfunction()

# With Ninja, AUTOMOC only re-runs when a file it already knows changes: a
# header that a glob picked up since the last configure would get no moc
# code and the link would fail. Forget the autogen stamp whenever the set of
# files changes, so the next build scans them all again.
function(quorvel_refresh_autogen target)
  set(_files ${ARGN})
  list(SORT _files)
  string(MD5 _hash "${_files}")
  set(_cache QUORVEL_AUTOGEN_HASH_${target})
  string(MAKE_C_IDENTIFIER ${_cache} _cache)
  if(NOT "${${_cache}}" STREQUAL "${_hash}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
    set(${_cache} ${_hash} CACHE INTERNAL "file set seen by ${target}'s automoc")
  endif()
endfunction()

# Precompiled headers: the Qt and standard headers most sources include,
# parsed once per target instead of once per file. A header a source needs
# is still included by name there; these only make it cheap. Off by
# default: with GCC an app source spends most of its time parsing these
# headers, but loading their 170 MB precompiled form costs nearly as much
# (a source took 7 to 16 % less processor time), and GCC's precompiled
# headers differ from build to build, so ccache could no longer give a
# fresh build folder the objects another one compiled.
option(QUORVEL_PRECOMPILED_HEADERS "Precompile the most included Qt and standard headers" OFF)
set(QUORVEL_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstring>
                    <deque> <functional> <map> <memory> <mutex> <optional> <string> <string_view> <thread>
                    <unordered_map> <utility> <vector>)
set(QUORVEL_PCH_QT <QByteArray> <QColor> <QComboBox> <QDir> <QFile> <QFont> <QFontMetrics> <QHBoxLayout> <QImage>
                   <QLabel> <QList> <QObject> <QPainter> <QPushButton> <QString> <QStringList> <QTimer>
                   <QVBoxLayout> <QWidget>)
set(QUORVEL_PCH_TEST <gtest/gtest.h> <QCoreApplication> <QElapsedTimer> <QJsonArray> <QJsonObject> <QTemporaryDir>)
#   quorvel_precompile_headers(<target> <std|qt|test-core|test-qt> [REUSE_FROM <target>])
function(quorvel_precompile_headers target kind)
  cmake_parse_arguments(ARG "" "REUSE_FROM" "" ${ARGN})
  if(NOT QUORVEL_PRECOMPILED_HEADERS)
    return()
  endif()
  if(ARG_REUSE_FROM)
    target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE_FROM})
    return()
  endif()
  set(_headers ${QUORVEL_PCH_STD})
  if(kind MATCHES "qt")
    list(APPEND _headers ${QUORVEL_PCH_QT})
  endif()
  if(kind MATCHES "^test")
    list(APPEND _headers <gtest/gtest.h>)
  endif()
  if(kind STREQUAL "test-qt")
    list(APPEND _headers ${QUORVEL_PCH_TEST})
  endif()
  list(REMOVE_DUPLICATES _headers)
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()
