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

# Unity builds of the libraries: a source spends most of its compile time in
# the Qt and standard headers it includes, so compiling several sources as
# one translation unit parses those once per batch. Within a batch the files
# share one scope, so two files that define the same name for themselves (an
# anonymous-namespace constant such as kModule, a static helper, a file-local
# type, a macro) go into different batches: each source's definitions at
# file scope (column 0) are read here, and a source joins the first batch
# that defines none of its names. Sources that #undef a macro or bring a
# namespace in with a using-directive at file scope would change the files
# after them and compile alone, as does any source marked
# SKIP_UNITY_BUILD_INCLUSION. Each file's QUORVEL_LOG_MODULE ends with it,
# and kModule, the log module most sources name for themselves, is made the
# file's own (kModule_<unique id>), so those sources can share a batch: no
# header may use the name kModule. A name the reading here misses shows up
# as a redefinition error in a unity source; QUORVEL_UNITY_BATCH=0 builds
# file by file.
#   quorvel_unity_build(<target>)
set(QUORVEL_UNITY_BATCH 8 CACHE STRING "Library sources compiled together in one unity batch (0 or 1: one by one)")
function(quorvel_unity_build target)
  if(QUORVEL_UNITY_BATCH LESS 2)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  get_target_property(_dir ${target} SOURCE_DIR)
  set(_batches 0)
  foreach(_src IN LISTS _sources)
    if(NOT _src MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(_path ${_src} ABSOLUTE BASE_DIR ${_dir})
    get_source_file_property(_skip ${_path} SKIP_UNITY_BUILD_INCLUSION)
    if(_skip)
      continue()
    endif()
    file(STRINGS ${_path} _lines REGEX "^[A-Za-z_#]")
    # A square bracket would join list items: kModule[] reads as kModule{}.
    string(REPLACE "[" "{" _lines "${_lines}")
    string(REPLACE "]" "}" _lines "${_lines}")
    set(_names)
    set(_alone FALSE)
    foreach(_line IN LISTS _lines)
      if(_line MATCHES "^#[ ]*undef" OR _line MATCHES "^using namespace")
        set(_alone TRUE)
        break()
      elseif(_line MATCHES "^#[ ]*define[ ]+([A-Za-z_][A-Za-z0-9_]*)")
        if(NOT CMAKE_MATCH_1 STREQUAL "QUORVEL_LOG_MODULE")
          list(APPEND _names ${CMAKE_MATCH_1})
        endif()
      elseif(_line MATCHES "^(struct|class|union|enum class|enum struct|enum|using)[ ]+([A-Za-z_][A-Za-z0-9_]*)")
        list(APPEND _names ${CMAKE_MATCH_2})
      elseif(NOT _line MATCHES "^(#|namespace|template|extern|typedef|static_assert|return|public|private|protected)")
        # A declaration: the name before its initialiser or parameters,
        # unless qualified (a member or a declared function defined here).
        string(REGEX REPLACE "[=({[;].*$" "" _head "${_line}")
        if(NOT _head MATCHES "::[ ]*~?[A-Za-z_][A-Za-z0-9_]*[ ]*$" AND _head MATCHES "([A-Za-z_][A-Za-z0-9_]*)[ ]*$")
          list(APPEND _names ${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
    if(_alone)
      continue()
    endif()
    list(REMOVE_DUPLICATES _names)
    list(REMOVE_ITEM _names kModule)  # made the file's own below
    set(_batch 0)
    while(_batch LESS _batches)
      if(_count_${_batch} LESS QUORVEL_UNITY_BATCH)
        set(_clash FALSE)
        foreach(_name IN LISTS _names)
          if(_name IN_LIST _names_${_batch})
            set(_clash TRUE)
            break()
          endif()
        endforeach()
        if(NOT _clash)
          break()
        endif()
      endif()
      math(EXPR _batch "${_batch} + 1")
    endwhile()
    if(_batch EQUAL _batches)
      math(EXPR _batches "${_batches} + 1")
      set(_count_${_batch} 0)
      set(_names_${_batch})
    endif()
    math(EXPR _count_${_batch} "${_count_${_batch}} + 1")
    list(APPEND _names_${_batch} ${_names})
    set_source_files_properties(${_path} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${target}.${_batch})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP
      UNITY_BUILD_UNIQUE_ID QUORVEL_UNITY_ID
      UNITY_BUILD_CODE_BEFORE_INCLUDE [[
#ifndef QUORVEL_UNITY_NAME
#define QUORVEL_UNITY_JOIN(name, id) name##_##id
#define QUORVEL_UNITY_NAME(name, id) QUORVEL_UNITY_JOIN(name, id)
#endif
#define kModule QUORVEL_UNITY_NAME(kModule, QUORVEL_UNITY_ID)]]
      UNITY_BUILD_CODE_AFTER_INCLUDE "#undef kModule\n#undef QUORVEL_LOG_MODULE")
endfunction()
