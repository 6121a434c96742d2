# One test program per area, built from every *.test.cpp file there in
# unity batches: a batch compiles the Qt, GoogleTest and project headers its
# files share once, where one program per file compiled them once per file
# and took most of a cold build. Files still mirror the tree, and every test
# case still runs alone in a process of its own (ctest runs each by name).
# Within a batch the files are one translation unit, so the helpers at file
# scope (anonymous namespaces included) take names of their own in each file
# of an area, and a file's using-directives reach the files after it.
#
# Core tests run without Qt's GUI; app and companion tests get a QApplication
# on the offscreen platform. Two kinds of app tests form programs of their
# own, which link the ThreadSanitizer settings for Qt, GLib and Mesa
# internals (tests/main/tsan.display.cpp):
# - test.app.display: the widget tests of the OpenGL views
#   (tovrin.graphics.waterfall, .spectrum3d) and of the shown main window
#   (tovrin.main.docks, .menus.shown, .texts.shown, .texts.painted,
#   .window.shown), which draw on the X server that `make test` starts, and
#   the checks of that program's own settings there (test.main.qt.display);
# - test.app.painting: the live trace, painted offscreen while other threads
#   append to it.
# Their models, settings and the 2-D spectrum (a plain graphics view) stay
# in test.app, offscreen.
#
#   quorvel_add_test_area(<area> MAIN <core|qt> LIBS <targets...>)

set(QUORVEL_TEST_UNITY_BATCH 16 CACHE STRING "Test files compiled together in one unity batch (1: one by one)")
# The test files themselves are compiled for debugging rather than speed:
# optimising the large unity batches took about half their compile time, and
# the code under test (libraries, support, tools) keeps the build's level.
set(QUORVEL_TEST_OPTIMIZATION -Og CACHE STRING "Optimisation of the test programs' own files (empty: the build's)")

function(quorvel_add_test_area area)
  cmake_parse_arguments(ARG "" "MAIN" "LIBS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.test.cpp)
  set(_plain)
  set(_display)
  set(_painting)
  foreach(_src IN LISTS _tests)
    get_filename_component(_name ${_src} NAME)
    if(_name MATCHES "^tovrin\\.graphics\\.(waterfall|spectrum3d)\\.test\\.cpp$" OR
       _name MATCHES "^tovrin\\.main\\.(docks|menus\\.shown|texts\\.shown|texts\\.painted|window\\.shown)\\.test\\.cpp$" OR
       _name STREQUAL "test.main.qt.display.test.cpp")
      list(APPEND _display ${_src})
    elseif(_name MATCHES "^tovrin\\.graphics\\.live\\.trace\\.test\\.cpp$")
      list(APPEND _painting ${_src})
    else()
      list(APPEND _plain ${_src})
    endif()
  endforeach()
  foreach(_kind plain display painting)
    if(NOT _${_kind})
      continue()
    endif()
    set(_target test.${area})
    set(_sources ${_${_kind}})
    set(_props TIMEOUT 300 LABELS ${area})
    if(NOT _kind STREQUAL "plain")
      set(_target test.${area}.${_kind})
      list(APPEND _sources ${PROJECT_SOURCE_DIR}/tests/main/tsan.display.cpp)
    endif()
    if(_kind STREQUAL "display")
      list(APPEND _props ENVIRONMENT QUORVEL_TEST_DISPLAY=1)
    endif()
    add_executable(${_target} ${_sources})
    set_target_properties(${_target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QUORVEL_TEST_UNITY_BATCH})
    # A fixture in an anonymous namespace is fine in a test file, but GCC
    # takes an included file for a header and warns about the test classes
    # derived from it.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${_target} PRIVATE -Wno-subobject-linkage)
    endif()
    target_compile_options(${_target} PRIVATE ${QUORVEL_TEST_OPTIMIZATION})
    target_link_libraries(${_target} PRIVATE ${ARG_LIBS} quorvel-test-main-${ARG_MAIN}
                                             quorvel-test-support GTest::gtest GTest::gmock)
    quorvel_test_program_options(${_target} ${_sources})
    # The programs of an area share the plain one's precompiled headers.
    if(_kind STREQUAL "plain")
      quorvel_precompile_headers(${_target} test-${ARG_MAIN})
    else()
      quorvel_precompile_headers(${_target} test-${ARG_MAIN} REUSE_FROM test.${area})
    endif()
    if(QUORVEL_TEST_SHARDS GREATER 0 AND _target IN_LIST QUORVEL_TEST_WHOLE_PROGRAMS)
      # No more shards than test files: the display tests' few files are
      # long, the live trace's one file is not.
      list(LENGTH _${_kind} _files)
      set(_shards ${QUORVEL_TEST_SHARDS})
      if(_files LESS _shards)
        set(_shards ${_files})
      endif()
      math(EXPR _cost "${_files} / ${_shards}")  # the longest shards start first
      quorvel_add_test_shards(${_target} ${_shards} ${_props} COST ${_cost})
    else()
      gtest_discover_tests(${_target}
          DISCOVERY_MODE PRE_TEST
          DISCOVERY_TIMEOUT 60
          PROPERTIES ${_props})
    endif()
  endforeach()
endfunction()

# The suite as CI runs it (`make test`): each test program whole, split into
# GoogleTest shards that ctest runs side by side, instead of one process per
# test case (a process and a QApplication cost about 0.2 s each, some
# 1 400 times). tests/run-shard prints the name and output of each test
# that failed or that the program ended in. Without sharding, and for a
# program not known to pass whole (its tests leave nothing behind that the
# next one trips over, in any order), every test case is a ctest test of
# its own.
#   quorvel_add_test_shards(<target> <shards> <test properties...>)
set(QUORVEL_TEST_SHARDS 0 CACHE STRING "GoogleTest shards per test program (0: each test case alone)")
set(QUORVEL_TEST_SHARD_SECONDS 900 CACHE STRING "Time limit of one shard")
# The programs that pass run whole, in any order (--gtest_shuffle), with the
# listeners of tests/main putting back what a test left changed.
set(QUORVEL_TEST_WHOLE_PROGRAMS test.core test.companion test.app test.app.display test.app.painting)
# program:Suite.Name of a test that still fails, now and then, after others
# in the same process and passes alone: it runs alone, its program's shards
# leave it out.
set(QUORVEL_TEST_RUN_ALONE "")

function(quorvel_add_test_shards target shards)
  # The per-case TIMEOUT applies to a test run alone, not to a shard.
  cmake_parse_arguments(ARG "" "TIMEOUT;LABELS;COST" "ENVIRONMENT" ${ARGN})
  set(_alone)
  foreach(_entry IN LISTS QUORVEL_TEST_RUN_ALONE)
    if(_entry MATCHES "^${target}:(.+)$")
      list(APPEND _alone ${CMAKE_MATCH_1})
      add_test(NAME ${CMAKE_MATCH_1} COMMAND ${target} --gtest_filter=${CMAKE_MATCH_1})
      set_tests_properties(${CMAKE_MATCH_1} PROPERTIES LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT})
      if(ARG_ENVIRONMENT)
        set_tests_properties(${CMAKE_MATCH_1} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
      endif()
    endif()
  endforeach()
  set(_environment ${ARG_ENVIRONMENT})
  if(_alone)
    list(JOIN _alone ":" _alone)
    list(APPEND _environment "GTEST_FILTER=-${_alone}")
  endif()
  math(EXPR _last "${shards} - 1")
  foreach(_index RANGE ${_last})
    set(_name ${target}.shard${_index})
    add_test(NAME ${_name}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/run-shard $<TARGET_FILE:${target}> ${_index} ${shards}
                     ${QUORVEL_TEST_SHARD_SECONDS})
    math(EXPR _timeout "${QUORVEL_TEST_SHARD_SECONDS} + 30")
    set_tests_properties(${_name} PROPERTIES LABELS ${ARG_LABELS} COST ${ARG_COST} TIMEOUT ${_timeout})
    if(_environment)
      set_tests_properties(${_name} PROPERTIES ENVIRONMENT "${_environment}")
    endif()
  endforeach()
endfunction()

# Options of every test and tool program:
function(quorvel_test_program_options target)
  set(_moc_markers)
  foreach(_src IN LISTS ARGN)
    file(STRINGS ${_src} _found REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE|#include \".*\\.moc\"" LIMIT_COUNT 1)
    list(APPEND _moc_markers ${_found})
  endforeach()
  if(NOT _moc_markers)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  endif()
  target_link_options(${target} PRIVATE "LINKER:--push-state,--no-as-needed,-lc,--pop-state")
endfunction()
